/*
 * Gives the picker dialogs one common look: column() sets up the window and returns an empty
 * layout, the caller fills it, and addButtons() closes it with the button row. The calls must come
 * in that order, since the buttons land below whatever the column already holds.
 */
#include "accessMonitoring/gui/pickerform.h"

#include "accessMonitoring/gui/journalicons.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace PickerForm {

QVBoxLayout* column(QDialog* picker, const QString& objectName, const QString& title)
{
    picker->setObjectName(objectName);
    picker->setWindowTitle(title);
    picker->resize(325, 325);
    picker->setWindowIcon(JournalIcons::make(JournalIcons::Shape::Window));
    auto* outer = new QGridLayout(picker);
    outer->setContentsMargins(3, 3, 3, 3);
    outer->setSpacing(3);
    auto* main = new QVBoxLayout;
    main->setSpacing(3);
    outer->addLayout(main, 0, 0);
    return main;
}

// The new buttons are handed back through save and cancel, which must not be null. The dialog is
// their parent and deletes them; connecting their signals is left to the caller.
void addButtons(QDialog* picker, QVBoxLayout* column, QPushButton** save, QPushButton** cancel)
{
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(3);
    buttons->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    *save = new QPushButton(QStringLiteral("Выбрать"), picker);
    (*save)->setObjectName(QStringLiteral("savePB"));
    *cancel = new QPushButton(QStringLiteral("Отмена"), picker);
    (*cancel)->setObjectName(QStringLiteral("cancelPB"));
    for (QPushButton* button : {*save, *cancel}) {
        button->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
}

} // namespace PickerForm
