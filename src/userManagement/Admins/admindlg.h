#pragma once

#include <QDialog>

class QTableWidget;

// The administrator accounts: the list, new administrators, a new password,
// deletions. The table is read once; afterwards it follows its own changes.
class AdminDlg : public QDialog
{
    Q_OBJECT

public:
    explicit AdminDlg(QWidget* parent = nullptr);

public slots:
    void slotCreateAdmin();
    void slotChangePassword();
    void slotDeleteAdmins();

private:
    void fillAdmins();
    void appendRow(qint64 id, const QString& login);

    QTableWidget* m_table;
};
