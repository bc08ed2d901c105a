#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>

#include <atomic>

#include "records/userdirectory.h"
#include "records/userinfo.h"

class QSqlDatabase;

// The process-wide copy of the storage database's users, groups and
// companies, their roles' rights masks, the login domains and the prepared
// "command::users" list that document clients download.
//
// One mutex guards everything; it is a leaf lock (nothing here calls another
// cache while holding it), so other caches may call in while holding theirs.
// Every reader returns copies. A fill builds the new content aside and puts
// it in place only when every read worked, all under the mutex: readers see
// the old content or the new one, never a mix, and a failed fill keeps the
// old one. The change operations each rebuild the users list and issue a new
// version stamp.
class UsersCache : public UserDirectory
{
public:
    // A copy made by "command::copy_users_in_cache": the source entry under
    // a new id, parent, login and modules mask.
    struct CopyEntry
    {
        qint64 srcId = 0;
        qint64 destId = 0;
        qint64 destParentId = 0;
        QString login;
        QList<qint64> bases; // carried for the caller; the cache has no use for them
        int mask = 0;
    };

    static UsersCache* instance();

    // Refills everything from the storage database; with no connection it
    // opens (and closes) its own. False, and the previous content kept, when
    // no connection can be had or a read fails.
    bool init(QSqlDatabase* db = nullptr);

    // A default record (id 0, type 255) for an unknown id.
    UserInfo getUser(qint64 id) const;
    // Every entry of every type, deleted ones included, in no defined order.
    QList<UserInfo> getAllUsers() const;
    bool isGroup(qint64 id) const;
    // The nearest company at or above the entry; -1 when there is none, when
    // the walk meets an unknown id or goes round in a circle.
    qint64 getCompanyId(qint64 id) const override;
    // The entry's root, else its parent's, else its grandparent's.
    QString getUserRoot(qint64 id) const;
    // The login; with domain authentication on, "@" and the entry's domain
    // name (empty for a domain the cache does not know).
    QString getFullLogin(const UserInfo& user) const override;
    bool isLoginTaken(const QString& login) const;
    // The id of the live user a login of that name would be checked as,
    // case ignored: an account of the domain, or for -1 a local account (of
    // no domain the cache knows); 0 when none.
    qint64 getAccountId(const QString& login, qint64 domainId) const;
    bool isDomainAuthEnabled() const;
    // The id of the domain of that name, case ignored; 0 when none.
    qint64 getDomainIdByName(const QString& name) const;
    QString getLastNewsDate(qint64 id) const;
    // Kept in memory only; the users list does not change with it.
    void setLastNewsDate(qint64 id, const QString& date);
    QString getRoleMask(int roleId) const;
    // The rights mask of a holder of these roles: 64 '0' with a '1' wherever
    // one of the roles' masks has one. Unknown roles add nothing.
    QString combineRoleMasks(const QList<int>& roleIds) const override;
    QString getModuleName(int bit) const;
    // The not deleted entries right below parentId holding the right through
    // one of their roles; each once.
    QList<qint64> getGroupMemberIdsWithRight(qint64 parentId, int right) const;
    // The same entries for right 12 (assign checkers), as records.
    QList<UserInfo> getGroupMembersWithRight12(qint64 parentId) const;
    QString getUsersXml() const;
    QString getUsersVersion() const;

    // Change operations, called after the database was changed.
    void addUser(const UserInfo& user);
    // Records whose id is not cached are skipped.
    void updateUsers(const QList<UserInfo>& users);
    void copyUsers(const QList<CopyEntry>& entries);
    void moveUsers(const QList<qint64>& ids, qint64 parentId);
    // A user is marked deleted; a group or company leaves the cache with
    // every entry below it, its users marked deleted and its groups gone
    // too. Then, with the users cache free again, each id touched leaves the
    // permission entries and the subscriptions, in order, and the sessions
    // of the users touched end. Returns those ids.
    QList<qint64> deleteUsers(const QList<qint64>& ids);
    void setUserEmail(qint64 id, const QString& email);

private:
    struct Content
    {
        QHash<qint64, UserInfo> users;
        QHash<QString, qint64> loginIndex; // lower-case full login -> id
        QHash<int, QString> roleMasks;
        QMap<int, QString> moduleCaptions;
        QHash<qint64, QString> domains;    // lower-case names
        bool useDomainAuth = false;
        QString usersXml;
        QString usersVersion;
    };

    UsersCache();
    ~UsersCache() override;
    Q_DISABLE_COPY(UsersCache)

    static QString fullLogin(const Content& content, const UserInfo& user);
    static qint64 companyIdOf(const Content& content, qint64 id);
    static bool holdsRight(const Content& content, const UserInfo& entry, int right);
    static QMap<int, QString> moduleCaptions();
    // A user the users list shows: not deleted, with the documents module.
    static bool isListedUser(const UserInfo& entry);
    static QSet<qint64> entriesAboveListedUsers(const Content& content);
    // Rebuilds the users list with a new version stamp; the number of users
    // listed.
    static int rebuildUsersXml(Content& content);
    static bool readDomains(QSqlDatabase* db, QHash<qint64, QString>* domains);

    QList<qint64> markDeleted(const QList<qint64>& ids);
    QList<const UserInfo*> membersWithRightNoLock(qint64 parentId, int right) const;
    void addLoginNoLock(const UserInfo& user);
    // Removes the key only while it still names that entry.
    void removeLoginNoLock(const UserInfo& user);

    mutable QMutex m_mutex;
    Content m_content;
    // While a fill runs, the content it builds, and the thread that runs it:
    // the users-table loader calls getFullLogin from inside the fill.
    const Content* m_building = nullptr;
    std::atomic<Qt::HANDLE> m_fillingThread{nullptr};
};
