#pragma once

#include "ldap/domaininfo.h"
#include "records/fulluserinfo.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

class LdapConnection;

// Brings the users of the domains table's Windows domains in line with their
// directories. A bulk run refreshes the matching domain users' full name,
// profession, division and e-mail (update-only); in create-and-update mode it
// also finds or makes the companies (from "o") and groups (from the nearest
// "OU=") of the accounts, moves known users into their group and adds the
// unknown accounts as disabled users. Every write goes through the user
// manager; the run ends each domain by refilling the users cache.
//
// One object per process, living on the main thread, used by one run at a
// time: the service's daily run on the scheduler's worker thread, or the
// administration GUI's on the GUI thread. A run is synchronous; each
// directory call is bounded by the LDAP time-out setting. The users cache is
// always refilled on the object's own thread.
class LDAPSync : public QObject
{
    Q_OBJECT

public:
    // What a domain's run ended with, as its "Error code: " line says.
    enum Code {
        Done = 0,
        NoDomain = -1,
        InitFailed = 1,
        OptionsFailed = 2,
        ConnectFailed = 3,
        BindFailed = 4,
        SearchFailed = 5,
    };

    static constexpr int kPageSize = 10;

    static LDAPSync* instance();

    // One bulk run over every domain of the table, in its order; a failing
    // domain does not stop the next. directWrites: each write is stored when
    // the call returns (the administration GUI); otherwise the writes are
    // queued on the SQL command thread and the users cache is refilled once
    // they are applied (the service). Users, groups and companies are created
    // with direct writes only: a queued run is always update-only. Answers
    // the domains whose run did not end with Done, each with its code.
    using DomainFailures = QList<QPair<QString, int>>;
    DomainFailures syncAllDomains(bool createWithUpdate, bool directWrites);

    // The directory's data of one account of one domain: fio, login,
    // profession and e-mail, type 0 and mask 256; an empty fio when nothing
    // was found. domain_id is domainId when the table holds that domain,
    // else 0.
    UserInfo getDomainUser(const QString& login, qint64 domainId);

    // The attributes a run asks for.
    static QStringList attributes();
    // The enabled ordinary accounts.
    static QString bulkFilter();
    // The company of an account without "o".
    static QString defaultCompany();
    // The group of a distinguishedName: its nearest organisational unit;
    // empty when it has none.
    static QString groupOf(const QString& distinguishedName);

private:
    // One kept directory entry with the company and group it belongs to.
    // Keyed by both: two companies' groups of one name get their own
    // accounts each.
    struct DirectoryUser
    {
        QString company;
        QString group;
        FullUserInfo record;
    };
    using UsersByGroup = QList<DirectoryUser>;
    // (company, group), each pair once, in the order first met.
    using GroupsByCompany = QList<QPair<QString, QString>>;

    LDAPSync() = default;
    Q_DISABLE_COPY(LDAPSync)

    void loadDomains();
    int syncDomain(bool directWrites);
    int connectToDomain(LdapConnection& connection);
    int syncDomainUsers(LdapConnection& connection, bool directWrites);
    bool readDirectoryUsers(LdapConnection& connection, UsersByGroup* usersByGroup,
                            GroupsByCompany* groupsByCompany);
    void applyDirectoryUsers(const UsersByGroup& usersByGroup, const GroupsByCompany& groupsByCompany,
                             bool directWrites);
    void updateKnownUsers(const UsersByGroup& usersByGroup, bool directWrites);
    qint64 findOrAddCompany(const QString& name);
    void syncCompanyGroups(qint64 companyId, const QString& company, QStringList groupNames,
                           const UsersByGroup& usersByGroup);
    void syncGroupUsers(qint64 groupId, const QList<FullUserInfo>& records);
    void refillUsersCache(const QList<FullUserInfo>& queuedUpdates, bool directWrites);

    QList<DomainInfo> m_domains;
    DomainInfo m_current;
    bool m_createWithUpdate = false;
};
