#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>

class FullUserInfo;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

// The user dialog's frame and the field logic that creating and editing
// share: the tabs "Общее" (login, domain, names, password, e-mail), "Базы"
// (the client bases the user may open) and "Права" (modules, roles, root
// folder, disabling). The dialog stores nothing: the caller reads the
// records back and stores them.
class CreateEditUserDlg : public QDialog
{
    Q_OBJECT

public:
    // The module check boxes of the tab "Права", in the order they stand.
    struct Module
    {
        const char* caption;
        int bit;
    };
    static const QList<Module>& modules();

    // The bits of mask that no box carries: set from the others.
    static constexpr int kEstimatesBit = 0x1;        // any of 8, 16, 32
    static constexpr int kNoSchedulingBit = 0x400;   // unless 2048
    static constexpr int kSchedulingBit = 0x800;
    // The domain list's item of users of no domain, and the one that stands
    // for differing domains when several users are edited.
    static constexpr qint64 kNoDomainId = -1;
    static constexpr qint64 kDifferingDomainsId = -1000;
    // Date texts the dialog writes.
    static const QString& dateFormat();

    explicit CreateEditUserDlg(QWidget* parent = nullptr);
    ~CreateEditUserDlg() override;

protected slots:
    virtual void slotSave() = 0;
    void slotFind();
    void slotUpdateUserFromDomain();
    void slotDisabledChanged();

protected:
    // The tab "Общее" with all its rows.
    void addGeneralTab();
    // The tab "Общее" of several users: the domain block only.
    void addDomainTab();
    void addBasesTab();
    void addRightsTab();
    // Once the tabs are built: Tab reaches the buttons last, as they are
    // shown, and the dialog opens with the focus in its first field.
    void orderFocus();

    // The check of login, passwords and domain; the first failing step
    // shows its message. Also asks once when no module but "СЭД" is checked.
    bool checkFields();
    bool checkPassword(qint64 domainId);
    // Shows the domain block when domain logins are on and fills its list.
    void initDomain();
    void fillBases();
    void fillRoles();
    // The record's mask from the module boxes: a partly checked box leaves
    // its bit; then the derived bits.
    void applyModules(FullUserInfo& record) const;

    // The selected domain's id; -1 for an empty list.
    qint64 selectedDomainId() const;
    // Whether some module other than "СЭД" is checked.
    bool hasWorkModule() const;
    // The base items under the top-level items, in tree order.
    QList<QTreeWidgetItem*> baseItems() const;
    static QString today();

    QTabWidget* m_tabs = nullptr;
    QDialogButtonBox* m_buttons = nullptr;

    // "Общее"
    QWidget* m_generalTab = nullptr;
    QGridLayout* m_generalGrid = nullptr;
    QLineEdit* m_login = nullptr;
    QLabel* m_domainLabel = nullptr;
    QComboBox* m_domain = nullptr;
    QPushButton* m_update = nullptr;
    QLineEdit* m_fio = nullptr;
    QLineEdit* m_profession = nullptr;
    QLineEdit* m_division = nullptr;
    QPlainTextEdit* m_desc = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_confirmLabel = nullptr;
    QLineEdit* m_confirm = nullptr;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_dateCreate = nullptr;

    // "Базы"
    QTreeWidget* m_bases = nullptr;
    QLineEdit* m_find = nullptr;

    // "Права"
    QMap<int, QCheckBox*> m_modules;
    QListWidget* m_roles = nullptr;
    QLineEdit* m_root = nullptr;
    QCheckBox* m_disabled = nullptr;
    QLineEdit* m_dateDisabled = nullptr;
    QLineEdit* m_disabledMessage = nullptr;

    // User id to its change list (code, old value, new value, ...).
    QHash<qint64, QStringList> m_changes;
};
