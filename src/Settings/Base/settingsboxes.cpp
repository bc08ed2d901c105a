/*
 * Both functions open a modal critical box titled "Ошибка" and return once the user closes it, so
 * whatever the caller does next waits for that.
 */
#include "Settings/Base/settingsboxes.h"

#include <QMessageBox>

namespace SettingsBoxes {

void showSaveFailure(QWidget* parent)
{
    QMessageBox::critical(parent, QStringLiteral("Ошибка"),
                          QStringLiteral("Не удалось сохранить настройки.\nВозможно, программа запущена без "
                                         "прав администратора"));
}

void showFailure(QWidget* parent, const QString& what)
{
    QMessageBox::critical(parent, QStringLiteral("Ошибка"), QStringLiteral("Не удалось %1.").arg(what));
}

} // namespace SettingsBoxes
