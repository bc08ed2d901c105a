/*
 * Tells of a refused settings write in one modal error box, so that its callers word the failure
 * alike.
 */
#include "Settings/settingsboxes.h"

#include <QMessageBox>

namespace SettingsBoxes {

void showSaveFailure(QWidget* parent)
{
    QMessageBox::critical(parent, QStringLiteral("Ошибка"),
                          QStringLiteral("Не удалось сохранить настройки.\nВозможно, программа запущена без "
                                         "прав администратора"));
}

} // namespace SettingsBoxes
