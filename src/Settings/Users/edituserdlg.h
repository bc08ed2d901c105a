#pragma once

#include "Settings/Users/createedituserdlg.h"

#include "records/fulluserinfo.h"

// The user dialog that edits one user, or several at once: a field whose
// values differ shows "~" (the domain list an item "~"), a check mark that
// some of them have is partly checked, and what is left so changes nothing.
// Use: construct, execEdit, and on acceptance getUserInfos into an empty
// list; then getChangesText per user for the journal.
class EditUserDlg : public CreateEditUserDlg
{
    Q_OBJECT

public:
    explicit EditUserDlg(QWidget* parent = nullptr);

    // Shows the users' values and runs the dialog; true when accepted.
    bool execEdit(const QList<FullUserInfo>& users);
    // Appends the edited records, in the order given to execEdit, and
    // records each one's change list (FullUserInfo::diff).
    void getUserInfos(QList<FullUserInfo>& users);
    // The user's change list joined with "##"; empty when nothing changed.
    QString getChangesText(qint64 userId) const;

protected slots:
    void slotSave() override;

private:
    void showOneUser(const FullUserInfo& user);
    void showSeveralUsers();
    void showBaseMarks();
    void showModuleMarks();
    void showRoleMarks();
    void showDisabling();
    void showRoot();
    void showCommonDomain();
    FullUserInfo editedOne(const FullUserInfo& user) const;
    FullUserInfo editedOfSeveral(const FullUserInfo& user) const;

    QList<FullUserInfo> m_users;
    QMap<qint64, int> m_baseCounts;
    QMap<int, int> m_moduleCounts;
};
