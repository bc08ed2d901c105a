#pragma once

#include "databaseApi/api/storageDb/table/admininfo.h"

#include <QDialog>

class QLineEdit;

// Collects and stores one new administrator. admin() is empty (id 0) until a
// save stored it; then it holds the new id, the login and the password as
// typed.
class CreateAdminDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CreateAdminDlg(QWidget* parent = nullptr);

    AdminInfo admin() const;

public slots:
    void slotSave();

private:
    QString refusal() const;

    AdminInfo m_admin;
    QLineEdit* m_login;
    QLineEdit* m_password;
    QLineEdit* m_confirmation;
};
