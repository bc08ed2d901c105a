#pragma once

#include <QString>

class QCheckBox;
class QDialog;
class QDialogButtonBox;
class QFormLayout;
class QLineEdit;
class QPlainTextEdit;

// The form of the group and company dialogs: captioned fields one under the
// other, each caption the buddy of its field, and OK and Cancel below. Sets
// the dialog's icon and drops its context-help button.
class UserFormLayout
{
public:
    explicit UserFormLayout(QDialog* dialog);

    QLineEdit* addLineEdit(const QString& caption);
    QPlainTextEdit* addTextEdit(const QString& caption);
    QCheckBox* addCheckBox(const QString& text);
    QDialogButtonBox* addButtons();

private:
    QDialog* m_dialog;
    QFormLayout* m_form;
};
