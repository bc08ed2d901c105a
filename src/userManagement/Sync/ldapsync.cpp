/*
 * Brings accounts read from Windows domain directories over LDAP into the users table, through
 * UserMgr. A bulk run loads the domains rows and, for each one, connects, pages the directory's
 * answer into two lists in memory and then applies them: either known users are refreshed, or
 * companies, groups and users are built up top-down. m_current carries the domain being worked on
 * to the helpers, so it has to be set before connectToDomain and is reset at the end. The bulk run
 * and the single-account lookup share m_domains and m_current without a lock, so they must not
 * overlap.
 */
#include "userManagement/Sync/ldapsync.h"

#include "Cache/userscache.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "ldap/domaindirectory.h"
#include "ldap/ldapconnection.h"
#include "logging.h"
#include "Utils/Sql/sqlmgr.h"
#include "userManagement/usermgr.h"
#include "zimpath.h"

#include <QDate>
#include <QRegularExpression>
#include <QSet>
#include <QSqlRecord>

namespace {

// A user manager's record counts as found only with an id, a type and a
// login.
bool isFound(const UserInfo& user)
{
    // findByLogin answers with a default record, not an error, when the login is empty or the
    // database did not open, so the record itself has to be tested.
    return user.id != 0 && user.type != UserInfo::TypeUnset && !user.login.isEmpty();
}

// Copies just the four fields the directory is the source for. The rest of user, such as id, login
// and parent_id, keeps what was read from the table, because the whole record is written back
// afterwards.
void takeDirectoryFields(FullUserInfo& user, const FullUserInfo& record)
{
    user.fio = record.fio;
    user.profession = record.profession;
    user.division = record.division;
    user.email = record.email;
}

// A users row keeps its bases as text, and the record reads an empty text as
// the one base 0: written back, the refresh would store "0" and put the user
// into the bases report. The refreshed users whose text is empty keep an
// empty list, which is written as the empty text again.
void keepEmptyBases(QList<FullUserInfo>& users)
{
    // Without users the statement below would end in an empty "IN ()", and there would be nothing
    // to correct.
    if (users.isEmpty())
        return;
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db) {
        LOG_ERR << "db is null";
        return;
    }
    // The ids are numbers turned into text, so they can go into the statement unquoted: users 4
    // and 9 give "id IN (4,9)".
    QStringList ids;
    for (const FullUserInfo& user : qAsConst(users))
        ids << QString::number(user.id);
    QList<QSqlRecord> rows;
    Database::instance()->getSmetaDb(db)->selectRecords(
        QStringLiteral("SELECT id FROM users WHERE base_ids = '' AND id IN (%1)").arg(ids.join(QLatin1Char(','))),
        &rows);
    QSet<qint64> empty;
    for (const QSqlRecord& row : qAsConst(rows))
        empty << row.value(0).toLongLong();
    // Goes by reference, since the clearing has to reach the caller's list, which is what gets
    // stored next.
    for (FullUserInfo& user : users) {
        if (empty.contains(user.id))
            user.bases.clear();
    }
}

} // namespace

// Built by the first call, and the thread of that call becomes the object's thread, on which the
// users cache is refilled. The first call therefore belongs on the main thread; the constructor of
// UsersSyncScheduler makes it there.
LDAPSync* LDAPSync::instance()
{
    static LDAPSync sync;
    return &sync;
}

// Has to name each attribute that the entry handlers of readDirectoryUsers and getDomainUser read;
// one that is missing here is not asked for from the directory.
QStringList LDAPSync::attributes()
{
    return {QStringLiteral("name"),  QStringLiteral("distinguishedName"), QStringLiteral("department"),
            QStringLiteral("sAMAccountName"), QStringLiteral("title"), QStringLiteral("o"),
            QStringLiteral("mail"),  QStringLiteral("userAccountControl")};
}

// Bit 2 of userAccountControl marks a disabled account, bit 1 of groupType a
// system group. Each negation wraps its own item: "(!item)" is what the
// filter grammar accepts.
QString LDAPSync::bulkFilter()
{
    // The dotted number is the directory's bitwise AND rule: it matches when the given bits are
    // set in the attribute. A userAccountControl of 514 (512 + 2) is thus left out, while 512
    // passes.
    return QStringLiteral("(&(sAMAccountType=805306368)(!(userAccountControl:1.2.840.113556.1.4.803:=2))"
                          "(!(groupType:1.2.840.113556.1.4.803:=1)))");
}

// This text is also the login under which findOrAddCompany searches for the company, so after a
// change of it the next creating run would add another company beside the old one.
QString LDAPSync::defaultCompany()
{
    return QStringLiteral("Организация");
}

// The search takes the leftmost match and stops at the comma: "CN=Ann,OU=Sales,OU=Berlin,DC=corp"
// gives "Sales". When nothing matches, captured(1) is an empty string.
QString LDAPSync::groupOf(const QString& distinguishedName)
{
    static const QRegularExpression unit(QStringLiteral("OU=([^,]+)"));
    return unit.match(distinguishedName).captured(1);
}

// Read anew for each run or lookup, so an edited domains table counts from the next one. The list
// is cleared first: if the database does not open, no domain of an earlier run is worked on again.
void LDAPSync::loadDomains()
{
    m_domains.clear();
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db) {
        LOG_ERR << "db is null";
        return;
    }
    QList<QSqlRecord> rows;
    Database::instance()->getSmetaDb(db)->selectRecords(QStringLiteral("SELECT * FROM domains"), &rows);
    for (const QSqlRecord& row : qAsConst(rows)) {
        DomainInfo domain;
        domain.fromSqlRecord(row);
        m_domains << domain;
    }
}

LDAPSync::DomainFailures LDAPSync::syncAllDomains(bool createWithUpdate, bool directWrites)
{
    DomainFailures failures;
    loadDomains();
    // Kept in a member because applyDirectoryUsers, several calls further down, decides by it
    // which way to apply the data.
    m_createWithUpdate = createWithUpdate;
    if (createWithUpdate && !directWrites) {
        // The ids of queued inserts would be taken before the queue applied
        // those of the domain before.
        LOG_ERR << DC_ERR << "users are created with direct writes only; this run only updates";
        m_createWithUpdate = false;
    }
    for (const DomainInfo& domain : qAsConst(m_domains)) {
        // The helpers below take the domain from m_current: connectToDomain for the connection,
        // readDirectoryUsers for the search base, and the user lookups for the domain id.
        m_current = domain;
        const int code = syncDomain(directWrites);
        LOG_DBG << DC_ERR << "Error code:" << code;
        if (code != Done)
            failures << qMakePair(domain.name, code);
    }
    // Back to id 0, which connectToDomain answers with NoDomain, so no later call works on a
    // leftover domain.
    m_current = DomainInfo();
    m_createWithUpdate = false;
    return failures;
}

// The connection is local to one domain, so the next domain starts with a fresh one whatever state
// this one ended in.
int LDAPSync::syncDomain(bool directWrites)
{
    LdapConnection connection;
    const int code = connectToDomain(connection);
    if (code != Done)
        return code;
    return syncDomainUsers(connection, directWrites);
}

// openDomain's answer is passed on unchanged and compared with Done by the callers, so it has to
// use the values of Code.
int LDAPSync::connectToDomain(LdapConnection& connection)
{
    if (m_current.id == 0) {
        LOG_DBG << "LDAP params is empty";
        return NoDomain;
    }
    LOG_DBG << "Force update domain users";
    return DomainDirectory::openDomain(connection, m_current);
}

// The directory is read to its end before the first write, so a search that brings nothing but an
// error leaves the users table untouched.
int LDAPSync::syncDomainUsers(LdapConnection& connection, bool directWrites)
{
    UsersByGroup usersByGroup;
    GroupsByCompany groupsByCompany;
    if (!readDirectoryUsers(connection, &usersByGroup, &groupsByCompany))
        return SearchFailed;
    applyDirectoryUsers(usersByGroup, groupsByCompany, directWrites);
    return Done;
}

bool LDAPSync::readDirectoryUsers(LdapConnection& connection, UsersByGroup* usersByGroup,
                                  GroupsByCompany* groupsByCompany)
{
    int entries = 0;
    const auto take = [&](const LdapConnection::Entry& entry) {
        // Counted before the group test, so a broken search that delivered just accounts without a
        // unit still counts as having read something.
        ++entries;
        FullUserInfo record;
        record.fio = entry.value(QStringLiteral("name"));
        LOG_DBG << "name: " << record.fio;
        const QString group = groupOf(entry.value(QStringLiteral("distinguishedName")));
        // An account outside any organisational unit has no group to go to. It is left out of the
        // update-only run as well, since that works from the same list.
        if (group.isEmpty())
            return;
        record.division = entry.value(QStringLiteral("department"));
        record.login = entry.value(QStringLiteral("sAMAccountName"));
        record.profession = entry.value(QStringLiteral("title"));
        record.email = entry.value(QStringLiteral("mail"));
        QString company = entry.value(QStringLiteral("o"));
        if (company.isEmpty())
            company = defaultCompany();
        // Type and mask matter for accounts that get added; takeDirectoryFields leaves those of a
        // known user alone.
        record.type = UserInfo::TypeUser;
        record.mask = UserInfo::DocumentsModule;
        usersByGroup->append(DirectoryUser{company, group, record});
        // Two accounts of (A, Sales) and one of (B, Sales) make three records but two pairs.
        const QPair<QString, QString> pair(company, group);
        if (!groupsByCompany->contains(pair))
            groupsByCompany->append(pair);
    };
    const bool read = connection.searchPaged(LdapConnection::searchBase(m_current.dn), bulkFilter(), attributes(),
                                             kPageSize, take);
    if (!read) {
        LOG_ERR << DC_ERR << "ldap_search_init_page is NULL:" << connection.lastError()
                << qPrintable(connection.lastErrorText()) << m_current.name;
        // A search that broke off after some pages still refreshes what it
        // read; the accounts it did not reach stay as they are.
        if (entries == 0)
            return false;
    }
    LOG_DBG << "domain users count = " << usersByGroup->size();
    return true;
}

void LDAPSync::applyDirectoryUsers(const UsersByGroup& usersByGroup, const GroupsByCompany& groupsByCompany,
                                   bool directWrites)
{
    if (!m_createWithUpdate) {
        updateKnownUsers(usersByGroup, directWrites);
        return;
    }
    // A company turns up once per group, so (A, Sales), (A, IT), (B, Sales) is reduced to A, B.
    QStringList companies;
    for (const auto& pair : groupsByCompany) {
        if (!companies.contains(pair.first))
            companies << pair.first;
    }
    for (const QString& company : qAsConst(companies)) {
        QStringList groups;
        for (const auto& pair : groupsByCompany) {
            if (pair.first == company)
                groups << pair.second;
        }
        // With 0 the company was neither found nor stored. Its groups would have no parent, so
        // they are skipped together with their users.
        const qint64 companyId = findOrAddCompany(company);
        if (companyId > 0)
            syncCompanyGroups(companyId, company, groups, usersByGroup);
    }
    // Creating runs write directly, as syncAllDomains switches creation off for queued ones.
    // Nothing is left to queue here, hence the empty list and the fixed true.
    refillUsersCache({}, true);
}

void LDAPSync::updateKnownUsers(const UsersByGroup& usersByGroup, bool directWrites)
{
    QList<FullUserInfo> updates;
    for (const DirectoryUser& entry : usersByGroup) {
        // Looked up together with the domain's id, because two domains may each have an account of
        // the same login.
        FullUserInfo user = UserMgr::findByLogin(entry.record.login, m_current.id);
        if (!isFound(user))
            continue;
        takeDirectoryFields(user, entry.record);
        updates << user;
    }
    // Has to come before both ways of writing, since it corrects the records they store.
    keepEmptyBases(updates);
    if (directWrites && !updates.isEmpty())
        UserMgr::updateUsers(updates, false);
    // After direct writes the list is already stored and an empty one goes on; otherwise
    // refillUsersCache itself queues the updates.
    refillUsersCache(directWrites ? QList<FullUserInfo>() : updates, directWrites);
}

// The cache must read what this run wrote: with queued writes, once the SQL
// command thread has applied them, so the refill waits for their outcome.
void LDAPSync::refillUsersCache(const QList<FullUserInfo>& queuedUpdates, bool directWrites)
{
    // Without queued updates there is no outcome to wait for. The call below refills at once when
    // made on this object's thread; from another thread it is posted, so the refill may still be
    // pending when the run returns.
    if (directWrites || queuedUpdates.isEmpty()) {
        // The service's run works on a worker thread; the cache is refilled
        // on this object's thread, as the completion below does.
        QMetaObject::invokeMethod(this, [] { UsersCache::instance()->init(); }, Qt::AutoConnection);
        return;
    }
    // This is where a queued run's updates are handed over for writing.
    UserMgr::updateUsers(queuedUpdates, false, this, [](QueuedWrite::Outcome outcome) {
        if (outcome != QueuedWrite::Outcome::Stored)
            LOG_ERR << DC_ERR << "the domain users' update was not stored in time; the users cache is read anyway";
        UsersCache::instance()->init();
    });
}

// A company's name is kept in its login, and the comparison is exact, including case. The list is
// read again on each call, so a company added for an earlier domain is found for a later one.
qint64 LDAPSync::findOrAddCompany(const QString& name)
{
    const QList<FullUserInfo> companies = UserMgr::getUsers({}, UserInfo::TypeCompany);
    for (const FullUserInfo& company : companies) {
        if (company.login == name)
            return company.id;
    }
    FullUserInfo company;
    company.login = name;
    company.type = UserInfo::TypeCompany;
    // The form that takes the record by reference is needed here: the new id is read from it
    // below.
    if (!UserMgr::addUser(company, false))
        return 0;
    return company.id;
}

void LDAPSync::syncCompanyGroups(qint64 companyId, const QString& company, QStringList groupNames,
                                 const UsersByGroup& usersByGroup)
{
    groupNames.removeDuplicates();
    for (const QString& name : qAsConst(groupNames)) {
        qint64 groupId = 0;
        const QList<FullUserInfo> groups = UserMgr::getUsers({}, UserInfo::TypeGroup);
        for (const FullUserInfo& group : groups) {
            // Name and parent must both match: a "Sales" below company 5 does not serve company 7,
            // which gets a "Sales" of its own.
            if (group.login == name && group.parent_id == companyId) {
                groupId = group.id;
                break;
            }
        }
        if (groupId == 0) {
            FullUserInfo group;
            group.login = name;
            group.type = UserInfo::TypeGroup;
            group.parent_id = companyId;
            // A group that was not stored has no id to put users under, so its accounts wait for a
            // later run.
            if (!UserMgr::addUser(group, false))
                continue;
            groupId = group.id;
        }
        QList<FullUserInfo> records;
        for (const DirectoryUser& entry : usersByGroup) {
            if (entry.company == company && entry.group == name)
                records << entry.record;
        }
        if (!records.isEmpty())
            syncGroupUsers(groupId, records);
    }
}

// Sorts each account into one of three ways: known and in this group, its fields are collected for
// one common update; known but elsewhere, it is moved here; unknown, it is added.
void LDAPSync::syncGroupUsers(qint64 groupId, const QList<FullUserInfo>& records)
{
    QList<FullUserInfo> updates;
    for (const FullUserInfo& record : records) {
        FullUserInfo existing = UserMgr::findByLogin(record.login, m_current.id);
        if (isFound(existing)) {
            takeDirectoryFields(existing, record);
            // A moved user's fields wait for the next run.
            if (existing.parent_id != groupId)
                UserMgr::moveUsers({existing.id}, groupId);
            else
                updates << existing;
            continue;
        }
        FullUserInfo user = record;
        user.parent_id = groupId;
        // Without the domain id the next run's findByLogin, which searches by login and domain,
        // would miss this user and the account would be added again.
        user.domain_id = m_current.id;
        user.is_disabled = true;
        user.date_create = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
        UserMgr::addUser(user, false);
    }
    if (!updates.isEmpty())
        UserMgr::updateUsers(updates, false);
}

// Looks one account up in the directory and writes nothing to the users table. Codes are logged,
// not returned, so a caller has to judge by the fields whether something was found.
UserInfo LDAPSync::getDomainUser(const QString& login, qint64 domainId)
{
    loadDomains();
    UserInfo result;
    for (const DomainInfo& domain : qAsConst(m_domains)) {
        if (domain.id != domainId)
            continue;
        m_current = domain;
        LdapConnection connection;
        int code = connectToDomain(connection);
        if (code == Done) {
            // Escaping makes the login count literally: an unescaped "a*" would match every
            // account that begins with "a".
            const QString filter = QString::fromLatin1(DomainDirectory::kAccountFilter)
                                       .arg(LdapConnection::escapeFilterValue(login));
            const auto take = [&](const LdapConnection::Entry& entry) {
                result.fio = entry.value(QStringLiteral("name"));
                result.login = entry.value(QStringLiteral("sAMAccountName"));
                result.profession = entry.value(QStringLiteral("title"));
                LOG_DBG << "title: " << result.profession;
                result.email = entry.value(QStringLiteral("mail"));
                LOG_DBG << "email: " << result.email;
                result.type = UserInfo::TypeUser;
                result.mask = UserInfo::DocumentsModule;
            };
            if (!connection.searchPaged(LdapConnection::searchBase(domain.dn), filter, attributes(), kPageSize,
                                        take)) {
                LOG_ERR << DC_ERR << "ldap_search_init_page is NULL:" << connection.lastError()
                        << qPrintable(connection.lastErrorText()) << domain.name;
                code = SearchFailed;
            }
        }
        // Unlike the bulk run's debug line, one account's lookup reports its
        // outcome as an error line for every code, success included.
        LOG_ERR << DC_ERR << "Error code:" << code;
    }
    // m_current still holds the matching domain here, or its default with id 0 if no row matched,
    // so this has to precede the reset.
    result.domain_id = m_current.id;
    m_current = DomainInfo();
    return result;
}
