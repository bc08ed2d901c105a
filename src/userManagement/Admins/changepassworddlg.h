#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLineEdit;

// Sets a new password of one account: a user (isUser 1) or an administrator
// of the administration GUI (isUser 0). Only the digest is stored; for a user
// the running service is told, with the digest too, never the typed text.
class ChangePasswordDlg : public QDialog
{
    Q_OBJECT

public:
    ChangePasswordDlg(int isUser, qint64 id, QWidget* parent = nullptr);

public slots:
    void slotSave();

private:
    void init();

    int m_isUser;
    qint64 m_id;
    QLineEdit* m_login;
    QLineEdit* m_password;
    QLineEdit* m_confirmation;
    QDialogButtonBox* m_buttons;
};
