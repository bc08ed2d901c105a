#pragma once

#include <QDialog>

class QLineEdit;

// The administrator login that every run of the administration GUI begins
// with. Accepted only when the login and password match an administrator;
// then UserMgr::currentAdmin holds that administrator.
class AuthenticationDlg : public QDialog
{
    Q_OBJECT

public:
    explicit AuthenticationDlg(QWidget* parent = nullptr);

    // The typed login and password checked against the administrators; on
    // an empty administrators table the first administrator is created by
    // the attempt, whatever was typed, and only its own login gets in.
    bool checkLogin();

public slots:
    void slotLogin();

private:
    QLineEdit* m_login;
    QLineEdit* m_password;
};
