#pragma once

#include "Settings/Users/createedituserdlg.h"

// The user dialog that creates one user. Use: construct, execCreate, and on
// acceptance getUserInfo into a fresh record; the caller sets parent_id and
// stores it with the password still in clear.
class CreateUserDlg : public CreateEditUserDlg
{
    Q_OBJECT

public:
    explicit CreateUserDlg(QWidget* parent = nullptr);

    // division: the text of the group the user is created in. The dialog's
    // result, QDialog::Accepted when the user is to be created.
    int execCreate(const QString& division);
    // The new user as the fields stand (texts as typed, password in clear).
    void getUserInfo(FullUserInfo& record) const;

protected slots:
    void slotSave() override;

protected:
    // The creation's own question when no module but "СЭД" is checked.
    bool checkModules();
};
