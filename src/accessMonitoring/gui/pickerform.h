#pragma once

#include <QString>

class QDialog;
class QPushButton;
class QVBoxLayout;

// The frame the journal filter's pickers share.
namespace PickerForm {

// Names, titles, sizes and gives the picker its window icon; the column the
// picker fills.
QVBoxLayout* column(QDialog* picker, const QString& objectName, const QString& title);
// "Выбрать" (*save) and "Отмена" (*cancel) at the right, under the column.
void addButtons(QDialog* picker, QVBoxLayout* column, QPushButton** save, QPushButton** cancel);

} // namespace PickerForm
