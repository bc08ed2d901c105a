#pragma once

#include "Settings/Base/abstractsettingswidget.h"

#include <QList>
#include <QMap>

#include <functional>

class FullUserInfo;
class QAction;
class QDomDocument;
class QLineEdit;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class UserInfo;

// The page "Пользователи": every company, group and user of the storage
// database as one tree, where the administrator creates, edits, copies,
// moves and deletes them. Each change is written to the storage database
// first; only a stored change reaches the tree and, as one request, the
// running service's users cache.
class UsersWidget : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    // The data an item of the tree carries in column 0.
    enum ItemRole { IdRole = Qt::UserRole, TypeRole = Qt::UserRole + 1, LoginRole = Qt::UserRole + 2 };

    using RequestSender = std::function<bool(const QString& request)>;

    explicit UsersWidget(QWidget* parent = nullptr);

    QString title() const override;

    // The tree is read by the import page too.
    QTreeWidget* tree() const { return m_tree; }
    // Where the requests to the running service go; Utils::sendCommandToServer
    // unless replaced.
    void setRequestSender(RequestSender sender);

    // "login (fio, profession)", the bracket only when one of the two is set.
    static QString itemText(const UserInfo& user);

public slots:
    void loadUsers();
    void slotCreateCompany();
    void slotCreateGroup();
    void slotCreateUser();
    void slotChangePassword();
    void slotEdit();
    void slotEditUsers();
    void slotDelete();
    void slotCopy();
    void slotCut();
    void slotPaste();
    void slotFind();
    void slotUserItemClicked(QTreeWidgetItem* item, int column);
    void slotContextMenu(const QPoint& point);
    void slotDoubleClicked();

private:
    QAction* addAction(const QString& caption, const QString& icon);
    QTreeWidgetItem* makeItem(qint64 id, int type, const QString& login, const QString& text);
    void addCreated(const FullUserInfo& record);
    void editUsers(const QList<QTreeWidgetItem*>& items);
    void editGroup(QTreeWidgetItem* item);
    void editCompany(QTreeWidgetItem* item);
    void removeItem(QTreeWidgetItem* item);
    void send(const QDomDocument& request);
    void sendAdded(const FullUserInfo& record, bool hashPassword);
    void sendUpdated(const QList<FullUserInfo>& records);
    void journalEdits(const QList<FullUserInfo>& edited, const std::function<QString(qint64)>& changes);

    QTreeWidget* m_tree;
    QLineEdit* m_search;
    QToolBar* m_toolBar;
    QAction* m_create;
    QAction* m_createCompany;
    QAction* m_createGroup;
    QAction* m_createUser;
    QAction* m_changePassword;
    QAction* m_edit;
    QAction* m_editUsers;
    QAction* m_delete;
    QAction* m_copy;
    QAction* m_cut;
    QAction* m_paste;
    QMap<qint64, QTreeWidgetItem*> m_items;
    QList<qint64> m_cutIds;
    RequestSender m_send;
};
