#include "admindialoglook.h"

#include <QDialog>
#include <QIcon>

// A static library's resources are registered by a call, not on their own;
// the macro declares a function of the global namespace.
static void registerAdminsResources()
{
    Q_INIT_RESOURCE(admins);
}

namespace AdminDialogLook {

void apply(QDialog* dialog, const QString& title)
{
    registerAdminsResources();
    dialog->setWindowTitle(title);
    dialog->setWindowIcon(QIcon(QStringLiteral(":/img/kevra.png")));
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

} // namespace AdminDialogLook
