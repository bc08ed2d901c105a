/*
 * Keeps users, groups and companies in memory, linked by parent_id, together with the domains,
 * role masks, a login index and the ready-made XML text of the users list. A reload reads a fresh
 * content from the database and moves it in whole; the editing methods change only memory, keep
 * the login index in step and then rebuild the text. One mutex guards it all, and the NoLock
 * helpers expect it to be held. While a reload runs, the loader's calls to getFullLogin on the
 * same thread are answered from the content being built.
 */
#include "Cache/userscache.h"

#include "Cache/documentscache.h"
#include "Cache/reloadconnection.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/api/storageDb/istoragedb.h"
#include "databaseApi/api/storageDb/iusersandadmins.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "records/rightsmask.h"
#include "serversettings.h"
#include "sessions/sessionregistry.h"
#include "utils.h"

#include <QElapsedTimer>
#include <QSet>
#include <QSqlRecord>
#include <QThread>

#include <algorithm>

namespace {

const qint64 kNoCompany = -1;
const QChar kGranted = QLatin1Char('1');

// A hash has no fixed order; sorted keys give the users list the same order on every rebuild.
template<typename Key, typename Value>
QList<Key> sortedKeys(const QHash<Key, Value>& hash)
{
    QList<Key> keys = hash.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Marks the thread that runs a fill for as long as the fill runs.
class FillingThreadScope
{
public:
    explicit FillingThreadScope(std::atomic<Qt::HANDLE>& thread)
        : m_thread(thread)
    {
        m_thread = QThread::currentThreadId();
    }
    // Clears the mark on every way out of the block, so that a later getFullLogin on this thread
    // locks again.
    ~FillingThreadScope() { m_thread = nullptr; }

private:
    // Atomic, because getFullLogin compares it on other threads without holding the mutex.
    std::atomic<Qt::HANDLE>& m_thread;
};

} // namespace

// Makes this cache the installed UserDirectory. The destructor takes the pointer back, so that
// none is left to a destroyed object.
UsersCache::UsersCache()
{
    UserDirectory::install(this);
}

UsersCache::~UsersCache()
{
    UserDirectory::install(nullptr);
}

UsersCache* UsersCache::instance()
{
    static UsersCache cache;
    return &cache;
}

// Each caption stands under a single module bit. getModuleName looks up the whole value, so a
// combined mask such as 6 is not split into 2 and 4.
QMap<int, QString> UsersCache::moduleCaptions()
{
    return {
        {2, QStringLiteral("Перебазировка")},
        {4, QStringLiteral("Подсчет объемов")},
        {8, QStringLiteral("НЦС-НЦКР")},
        {16, QStringLiteral("Календарное планирование")},
        {32, QStringLiteral("Смета")},
        {UserInfo::DocumentsModule, QStringLiteral("СЭД")},
        {2048, QStringLiteral("Календарное планирование")},
        {131072, QStringLiteral("Модуль BIM")},
    };
}

// The names are kept in lower case because getDomainIdByName and the keys of the login index
// compare in lower case. Nothing is added when the query fails.
bool UsersCache::readDomains(QSqlDatabase* db, QHash<qint64, QString>* domains)
{
    QList<QSqlRecord> rows;
    if (!Database::instance()->getSmetaDb(db)->selectRecords(QStringLiteral("SELECT id, name FROM domains"), &rows))
        return false;
    for (const QSqlRecord& row : qAsConst(rows))
        domains->insert(row.value(QStringLiteral("id")).toLongLong(),
                        row.value(QStringLiteral("name")).toString().toLower());
    return true;
}

// The domain setting and the domains have to be in the fresh content before the users are read,
// because getFullLogin, called back by the loader, uses both. Any failure returns before the swap
// and leaves the old content untouched.
bool UsersCache::init(QSqlDatabase* db)
{
    QElapsedTimer elapsed;
    elapsed.start();
    Content fresh;
    fresh.useDomainAuth = ServerSettings::getUseDomainAuth();

    const ReloadConnection connection(db);
    db = connection.db();
    if (!db) {
        LOG_ERR << DB_ERR << "db" << "is null";
        return false;
    }
    QSharedPointer<IUsersAndAdmins> usersAndAdmins = Database::instance()->getStorageDb(db)->getUsersAndAdmins();

    // Held from here to the end, so that no edit can slip in between the read and the swap and
    // vanish with the old content; an edit that waits is applied to the new one.
    QMutexLocker locker(&m_mutex);
    // setLastNewsDate changes only the cached entry, so the dates of live users are collected for
    // the loader before the old entries are replaced.
    QMap<qint64, QString> lastNewsDates;
    for (const UserInfo& user : qAsConst(m_content.users)) {
        if (user.type == UserInfo::TypeUser && !user.is_deleted)
            lastNewsDates.insert(user.id, user.last_news_date);
    }

    bool read = readDomains(db, &fresh.domains);
    if (read) {
        FillingThreadScope filling(m_fillingThread);
        // Points at a local of this call, so it is set just for the span in which the loader may
        // call back and is cleared before the fresh content is moved away.
        m_building = &fresh;
        read = usersAndAdmins->getUsersWithRoles(lastNewsDates, &fresh.users, &fresh.loginIndex,
                                                 &fresh.roleMasks);
        m_building = nullptr;
    }
    if (!read) {
        LOG_ERR << DB_ERR << "users cache not refilled; it keeps its" << m_content.users.size() << "entries";
        return false;
    }

    // Built before the move, so that readers get the new entries, the list text and its version at
    // the same moment.
    const int listed = rebuildUsersXml(fresh);
    fresh.moduleCaptions = moduleCaptions();
    m_content = std::move(fresh);
    LOG_DBG << "users cache init for:" << elapsed.elapsed() << "ms, entries:" << m_content.users.size()
            << "logins:" << m_content.loginIndex.size() << "listed users:" << listed;
    return true;
}

// With domain authentication, login Ivan in domain corp gives Ivan@corp, and a user whose domain
// is not cached gives Ivan@ with nothing after the sign. The case of the login is kept; callers
// that build index keys lower it.
QString UsersCache::fullLogin(const Content& content, const UserInfo& user)
{
    if (!content.useDomainAuth)
        return user.login;
    return user.login + QLatin1Char('@') + content.domains.value(user.domain_id);
}

QString UsersCache::getFullLogin(const UserInfo& user) const
{
    // The fill holds the mutex while the users-table loader calls back here,
    // and the logins are keyed by the domains it is reading.
    if (m_fillingThread == QThread::currentThreadId())
        return fullLogin(*m_building, user);
    QMutexLocker locker(&m_mutex);
    return fullLogin(m_content, user);
}

// The data keep the tree acyclic, but a walk must end even if they do not.
qint64 UsersCache::companyIdOf(const Content& content, qint64 id)
{
    QSet<qint64> visited;
    // From user 50 in group 12 of company 3 the walk goes 50, 12, 3 and returns 3; the id of a
    // company returns itself. An unknown id, or a parent that is not cached, ends the walk with
    // -1.
    for (auto it = content.users.constFind(id); it != content.users.cend();
         it = content.users.constFind(it->parent_id)) {
        if (it->type == UserInfo::TypeCompany)
            return it->id;
        if (visited.contains(it->id))
            break;
        visited.insert(it->id);
    }
    return kNoCompany;
}

// A mask has one character for each right, at the right's number: 0100 grants right 1 only. One
// granting role is enough. An unknown role yields an empty mask, and a right beyond the end of a
// mask is not granted.
bool UsersCache::holdsRight(const Content& content, const UserInfo& entry, int right)
{
    for (int role : entry.roles) {
        const QString mask = content.roleMasks.value(role);
        if (right >= 0 && right < mask.size() && mask.at(right) == kGranted)
            return true;
    }
    return false;
}

namespace {

// The text of the users list, written straight into a string in the form a
// DOM document gives it with an indentation of 1: every change to the users
// rebuilds it on the command thread, and building a DOM of every user first
// takes a quarter of a second at ten thousand users.
class UsersText
{
public:
    // Reserving spares repeated growth while the text is appended; too low an estimate costs only
    // a reallocation.
    explicit UsersText(int expectedChars) { m_text.reserve(expectedChars); }

    // Opens <name at the depth; its attributes follow.
    void open(int depth, QLatin1String name)
    {
        // The tag stays unfinished for the attributes. After them comes endEmpty, or endStartTag,
        // the children and a close with the same depth and name.
        m_text += QString(depth, QLatin1Char(' '));
        m_text += QLatin1Char('<');
        m_text += name;
    }

    void attribute(QLatin1String name, const QString& value)
    {
        m_text += QLatin1Char(' ');
        m_text += name;
        m_text += QLatin1String("=\"");
        // Only values are escaped; tag and attribute names are written as given and so must be
        // valid XML names.
        appendEscaped(value);
        m_text += QLatin1Char('"');
    }

    void attribute(QLatin1String name, qint64 value) { attribute(name, QString::number(value)); }

    // Ends the start tag of an element that has children ...
    void endStartTag() { m_text += QLatin1String(">\n"); }
    // ... or ends an element without any.
    void endEmpty() { m_text += QLatin1String("/>\n"); }

    void close(int depth, QLatin1String name)
    {
        m_text += QString(depth, QLatin1Char(' '));
        m_text += QLatin1String("</");
        m_text += name;
        m_text += QLatin1String(">\n");
    }

    // Moves the text out, so the writer is spent after this call.
    QString take() { return std::move(m_text); }

private:
    // As the DOM escapes an attribute value: the markup characters, ">" only
    // where it would end "]]>", and the line breaks and tabs as character
    // references, so that a reader gets them back as they were.
    void appendEscaped(const QString& value)
    {
        const QChar* characters = value.constData();
        const int size = value.size();
        // Plain characters are copied in runs, and plainFrom is where the current run starts. For
        // a<b the loop stops at index 1, copies a, adds the entity and sets plainFrom to 2; the
        // copy after the loop adds b.
        int plainFrom = 0;
        for (int i = 0; i < size; ++i) {
            QLatin1String entity;
            switch (characters[i].unicode()) {
            case '<':
                entity = QLatin1String("&lt;");
                break;
            case '"':
                entity = QLatin1String("&quot;");
                break;
            case '&':
                entity = QLatin1String("&amp;");
                break;
            case '>':
                // The continue belongs to the for loop, so the character just stays in the plain
                // run. Testing i < 2 first keeps the look back inside the string.
                if (i < 2 || characters[i - 1] != QLatin1Char(']') || characters[i - 2] != QLatin1Char(']'))
                    continue;
                entity = QLatin1String("&gt;");
                break;
            case '\n':
                entity = QLatin1String("&#xa;");
                break;
            case '\r':
                entity = QLatin1String("&#xd;");
                break;
            case '\t':
                entity = QLatin1String("&#x9;");
                break;
            default:
                continue;
            }
            m_text.append(characters + plainFrom, i - plainFrom);
            m_text += entity;
            plainFrom = i + 1;
        }
        m_text.append(characters + plainFrom, size - plainFrom);
    }

    QString m_text;
};

} // namespace

// The mask is a set of module bits, so other modules beside DocumentsModule do not matter. A user
// without that bit is cached and can be looked up, but does not appear in the list.
bool UsersCache::isListedUser(const UserInfo& entry)
{
    return entry.type == UserInfo::TypeUser && !entry.is_deleted && (entry.mask & UserInfo::DocumentsModule);
}

// Every entry with a listed user somewhere below it. Each walk up stops at
// an entry already marked, so the whole is linear in the entries, and a
// parent chain that loops ends there too.
QSet<qint64> UsersCache::entriesAboveListedUsers(const Content& content)
{
    QSet<qint64> above;
    for (const UserInfo& entry : content.users) {
        if (!isListedUser(entry))
            continue;
        // The walk starts at the parent, so the user itself is not marked. With users 50 and 51
        // both in group 12, the walk from 51 stops at 12 at once, as 50 has marked the way up.
        for (auto it = content.users.constFind(entry.parent_id);
             it != content.users.cend() && !above.contains(it->id); it = content.users.constFind(it->parent_id))
            above.insert(it->id);
    }
    return above;
}

// Writes the companies, the groups directly under each, the listed users directly under each
// group, and then the role masks; returns how many users it wrote. The caller holds the mutex or
// owns the content alone, and calls this after its last change, since nothing else brings the text
// up to date.
int UsersCache::rebuildUsersXml(Content& content)
{
    // These lists hold pointers into content.users, which stay good only while no entry is
    // inserted or removed, so nothing below may do either. Visiting the ids in ascending order
    // leaves each list sorted by id.
    QMap<qint64, QList<const UserInfo*>> usersByParent;
    QMap<qint64, QList<const UserInfo*>> groupsByParent;
    QList<const UserInfo*> companies;
    const QSet<qint64> aboveListed = entriesAboveListedUsers(content);
    for (qint64 id : sortedKeys(content.users)) {
        const UserInfo& entry = content.users[id];
        // A group or company marked deleted has no live user below it since
        // a removal takes every entry below. One from an older removal, which
        // marked the group's row alone, or given a user since through the
        // users page, is listed with its live users: no client could pick
        // them otherwise.
        if (entry.type != UserInfo::TypeUser && entry.is_deleted && !aboveListed.contains(entry.id))
            continue;
        if (entry.type == UserInfo::TypeUser)
            usersByParent[entry.parent_id].append(&entry);
        else if (entry.type == UserInfo::TypeGroup)
            groupsByParent[entry.parent_id].append(&entry);
        else if (entry.type == UserInfo::TypeCompany)
            companies.append(&entry);
    }

    const QLatin1String rootTag("command::users");
    const QLatin1String companyTag("company_info");
    const QLatin1String groupTag("group_info");
    const QLatin1String userTag("user_info");
    const QLatin1String roleTag("role_info");
    // The list changes little from one rebuild to the next.
    UsersText text(content.usersXml.size() + 256);
    // Each rebuild takes a new version, and the same value goes into the field and the root
    // element, so a list received earlier can be compared with getUsersVersion.
    content.usersVersion = QString::number(Utils::getUniqueId());
    text.open(0, rootTag);
    text.attribute(QLatin1String("version"), content.usersVersion);
    // With neither companies nor roles the root is an empty element. Roles alone are enough to
    // give it children, so both have to be missing.
    if (companies.isEmpty() && content.roleMasks.isEmpty()) {
        text.endEmpty();
        content.usersXml = text.take();
        return 0;
    }
    text.endStartTag();
    int listed = 0;
    for (const UserInfo* company : qAsConst(companies)) {
        text.open(1, companyTag);
        text.attribute(QLatin1String("id"), company->id);
        text.attribute(QLatin1String("name"), company->login);
        const QList<const UserInfo*> groups = groupsByParent.value(company->id);
        // An element ended by endEmpty must get no closing tag, so the loop goes on to the next
        // company here.
        if (groups.isEmpty()) {
            text.endEmpty();
            continue;
        }
        text.endStartTag();
        for (const UserInfo* group : groups) {
            text.open(2, groupTag);
            text.attribute(QLatin1String("id"), group->id);
            text.attribute(QLatin1String("name"), group->login);
            text.attribute(QLatin1String("parent_id"), group->parent_id);
            // A user's walk to its company passes its group first.
            const QString companyId = QString::number(companyIdOf(content, group->id));
            // The group's start tag is left open until a listed user turns up, because all members
            // of a group may be deleted or lack the module. Such a group is ended as an empty
            // element after the loop.
            bool withUsers = false;
            for (const UserInfo* user : usersByParent.value(group->id)) {
                if (!isListedUser(*user))
                    continue;
                if (!withUsers)
                    text.endStartTag();
                withUsers = true;
                text.open(3, userTag);
                text.attribute(QLatin1String("user_id"), user->id);
                text.attribute(QLatin1String("login"), user->login);
                text.attribute(QLatin1String("fio"), user->fio);
                text.attribute(QLatin1String("profession"), user->profession);
                text.attribute(QLatin1String("group"), user->division);
                text.attribute(QLatin1String("parent_id"), user->parent_id);
                text.attribute(QLatin1String("email"), user->email);
                text.attribute(QLatin1String("user_roles"), Utils::joinNumbers(user->roles));
                text.attribute(QLatin1String("company_id"), companyId);
                text.attribute(QLatin1String("root"), user->root);
                text.endEmpty();
                ++listed;
            }
            if (withUsers)
                text.close(2, groupTag);
            else
                text.endEmpty();
        }
        text.close(1, companyTag);
    }
    // The roles are written beside the companies, at depth 1, in ascending id order.
    for (int roleId : sortedKeys(content.roleMasks)) {
        text.open(1, roleTag);
        text.attribute(QLatin1String("id"), roleId);
        text.attribute(QLatin1String("mask"), content.roleMasks.value(roleId));
        text.endEmpty();
    }
    text.close(0, rootTag);
    content.usersXml = text.take();
    return listed;
}

// An unknown id gives a default record. A removed user is still found, with is_deleted set,
// because a removal only marks a user's entry.
UserInfo UsersCache::getUser(qint64 id) const
{
    QMutexLocker locker(&m_mutex);
    return m_content.users.value(id);
}

QList<UserInfo> UsersCache::getAllUsers() const
{
    QMutexLocker locker(&m_mutex);
    return m_content.users.values();
}

bool UsersCache::isGroup(qint64 id) const
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_content.users.constFind(id);
    return it != m_content.users.cend() && it->type == UserInfo::TypeGroup;
}

qint64 UsersCache::getCompanyId(qint64 id) const
{
    QMutexLocker locker(&m_mutex);
    return companyIdOf(m_content, id);
}

// The nearest root wins: if user 50 has none, that of its group 12 is taken before that of company
// 3 above. An unknown id is logged and gives an empty string; a chain without a root gives one
// too, but without a log line.
QString UsersCache::getUserRoot(qint64 id) const
{
    QMutexLocker locker(&m_mutex);
    auto it = m_content.users.constFind(id);
    if (it == m_content.users.cend()) {
        LOG_ERR << "unknown user id:" << id;
        return QString();
    }
    // The entry itself and at most two levels above it.
    for (int level = 0; level < 3 && it != m_content.users.cend(); ++level) {
        if (!it->root.isEmpty())
            return it->root;
        it = m_content.users.constFind(it->parent_id);
    }
    return QString();
}

// Expects the login in the form fullLogin builds, in any case: with domain authentication
// Ivan@corp is looked up as ivan@corp.
bool UsersCache::isLoginTaken(const QString& login) const
{
    QMutexLocker locker(&m_mutex);
    return m_content.loginIndex.contains(login.toLower());
}

// The index holds one id a full login, and without domain authentication a
// domain account's full login is its bare login: a local account of the
// same name is then looked for among all.
qint64 UsersCache::getAccountId(const QString& login, qint64 domainId) const
{
    QMutexLocker locker(&m_mutex);
    const bool local = domainId == -1;
    const auto isAccount = [this, local, domainId](const UserInfo& user) {
        // An account is local when its domain id is not among the cached domains, so the -1 of the
        // request need not be what the entry stores.
        return user.type == UserInfo::TypeUser && !user.is_deleted
               && (local ? !m_content.domains.contains(user.domain_id) : user.domain_id == domainId);
    };
    const QString wanted = login.toLower();
    const QString key = local ? wanted : wanted + QLatin1Char('@') + m_content.domains.value(domainId);
    const auto indexed = m_content.users.constFind(m_content.loginIndex.value(key, 0));
    // A hit counts only if it is a live user of the wanted domain with this very login, as a bare
    // key may lead to a domain account. A key that is not indexed gives id 0, which is then looked
    // up like any other.
    if (indexed != m_content.users.cend() && isAccount(*indexed) && indexed->login.toLower() == wanted)
        return indexed->id;
    if (!local)
        return 0;
    // With domain authentication on, a local account is indexed as ivan@, so the bare ivan misses
    // the index and is found by this scan.
    for (const UserInfo& user : m_content.users) {
        if (isAccount(user) && user.login.toLower() == wanted)
            return user.id;
    }
    return 0;
}

bool UsersCache::isDomainAuthEnabled() const
{
    QMutexLocker locker(&m_mutex);
    return m_content.useDomainAuth;
}

// Only the wanted name is lowered, as the cached ones already are. The 0 for an unknown name
// differs from the -1 that getAccountId takes for a local account.
qint64 UsersCache::getDomainIdByName(const QString& name) const
{
    QMutexLocker locker(&m_mutex);
    const QString wanted = name.toLower();
    for (auto it = m_content.domains.cbegin(); it != m_content.domains.cend(); ++it) {
        if (it.value() == wanted)
            return it.key();
    }
    return 0;
}

QString UsersCache::getLastNewsDate(qint64 id) const
{
    QMutexLocker locker(&m_mutex);
    return m_content.users.value(id).last_news_date;
}

// No rebuild follows, because the users list does not carry this date. An unknown id is ignored.
void UsersCache::setLastNewsDate(qint64 id, const QString& date)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_content.users.find(id);
    if (it != m_content.users.end())
        it->last_news_date = date;
}

QString UsersCache::getRoleMask(int roleId) const
{
    QMutexLocker locker(&m_mutex);
    return m_content.roleMasks.value(roleId);
}

// A right is granted in the result if at least one of the roles grants it. Unknown roles add
// nothing, and an empty list gives the plain empty mask.
QString UsersCache::combineRoleMasks(const QList<int>& roleIds) const
{
    QMutexLocker locker(&m_mutex);
    QString result = RightsMask::emptyMask();
    for (int roleId : roleIds) {
        const QString mask = m_content.roleMasks.value(roleId);
        for (int position = 0; position < mask.size(); ++position) {
            if (mask.at(position) != kGranted)
                continue;
            // A role mask may be longer than the result. To grant position 5 in a result of 3
            // characters, 5 + 1 - 3 = 3 blanks are appended, which makes index 5 valid.
            if (position >= result.size())
                result.append(QString(position + 1 - result.size(), QLatin1Char(' ')));
            result[position] = kGranted;
        }
    }
    return result;
}

QString UsersCache::getModuleName(int bit) const
{
    QMutexLocker locker(&m_mutex);
    return m_content.moduleCaptions.value(bit);
}

// Looks at direct children only, without regard to their type, in no fixed order. The pointers
// lead into the cached entries, so callers must finish with them before they release the mutex.
QList<const UserInfo*> UsersCache::membersWithRightNoLock(qint64 parentId, int right) const
{
    QList<const UserInfo*> members;
    for (const UserInfo& entry : m_content.users) {
        if (entry.parent_id == parentId && !entry.is_deleted && holdsRight(m_content, entry, right))
            members.append(&entry);
    }
    return members;
}

QList<qint64> UsersCache::getGroupMemberIdsWithRight(qint64 parentId, int right) const
{
    QMutexLocker locker(&m_mutex);
    QList<qint64> ids;
    for (const UserInfo* member : membersWithRightNoLock(parentId, right))
        ids.append(member->id);
    return ids;
}

QList<UserInfo> UsersCache::getGroupMembersWithRight12(qint64 parentId) const
{
    QMutexLocker locker(&m_mutex);
    QList<UserInfo> members;
    // The records are copied while the mutex is held, as a later edit may move or remove the
    // entries behind the pointers.
    for (const UserInfo* member : membersWithRightNoLock(parentId, RightsMask::AssignChecker))
        members.append(*member);
    return members;
}

// The text is ready-made, so a request costs only a shared copy of the string and no walk over the
// users.
QString UsersCache::getUsersXml() const
{
    QMutexLocker locker(&m_mutex);
    return m_content.usersXml;
}

QString UsersCache::getUsersVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_content.usersVersion;
}

// An insert under an existing key replaces the id, so of two accounts with the same full login the
// one added last owns the key.
void UsersCache::addLoginNoLock(const UserInfo& user)
{
    m_content.loginIndex.insert(fullLogin(m_content, user).toLower(), user.id);
}

// The id is compared because accounts can share a key: once user 9 has taken ivan over from user
// 5, removing user 5 must leave the key to 9.
void UsersCache::removeLoginNoLock(const UserInfo& user)
{
    const QString key = fullLogin(m_content, user).toLower();
    const auto it = m_content.loginIndex.find(key);
    if (it != m_content.loginIndex.end() && it.value() == user.id)
        m_content.loginIndex.erase(it);
}

// The record must already carry its id, domain and parent, since the map key, the login key and
// the place in the list are taken from them.
void UsersCache::addUser(const UserInfo& user)
{
    QMutexLocker locker(&m_mutex);
    m_content.users.insert(user.id, user);
    addLoginNoLock(user);
    rebuildUsersXml(m_content);
}

void UsersCache::updateUsers(const QList<UserInfo>& users)
{
    QMutexLocker locker(&m_mutex);
    for (const UserInfo& user : users) {
        const auto it = m_content.users.find(user.id);
        if (it == m_content.users.end())
            continue;
        if (user.type == UserInfo::TypeUser) {
            // The old key is built from the stored entry, so it has to go before that entry is
            // overwritten; otherwise a renamed user could still be found by the former login.
            // Unknown ids were skipped above and are not added.
            removeLoginNoLock(*it);
            addLoginNoLock(user);
        }
        *it = user;
    }
    rebuildUsersXml(m_content);
}

// A copy keeps whatever is not set here, such as roles and domain. Each copy is inserted at once,
// so a later item of the list may use it as its source.
void UsersCache::copyUsers(const QList<CopyEntry>& entries)
{
    QMutexLocker locker(&m_mutex);
    for (const CopyEntry& entry : entries) {
        const auto source = m_content.users.constFind(entry.srcId);
        if (source == m_content.users.cend())
            continue;
        // Copied by value before the insert, which may rehash the map and leave the source
        // iterator invalid.
        UserInfo copy = *source;
        copy.id = entry.destId;
        copy.parent_id = entry.destParentId;
        copy.login = entry.login;
        copy.mask = entry.mask;
        m_content.users.insert(copy.id, copy);
        addLoginNoLock(copy);
    }
    rebuildUsersXml(m_content);
}

// The login index needs no change, because a full login does not depend on the parent. The company
// written for each user does, and the rebuild works it out anew.
void UsersCache::moveUsers(const QList<qint64>& ids, qint64 parentId)
{
    QMutexLocker locker(&m_mutex);
    for (qint64 id : ids) {
        const auto it = m_content.users.find(id);
        if (it != m_content.users.end())
            it->parent_id = parentId;
    }
    rebuildUsersXml(m_content);
}

QList<qint64> UsersCache::deleteUsers(const QList<qint64>& ids)
{
    // markDeleted has released the mutex by the time it returns, so the calls below run without
    // it.
    const QList<qint64> touched = markDeleted(ids);
    // The documents cache and the permissions manager take their own locks,
    // which come before this cache's in the lock order.
    DocumentsCache::instance()->removeUsersFromSubscriptions(touched);
    // A removal revokes the account: a session left open would keep every
    // right of it.
    SessionRegistry::instance()->endSessionsOfRemoved(touched);
    return touched;
}

// A group or company goes with every entry below it: its users are marked
// deleted, the groups below it go too, as the database marks them all.
QList<qint64> UsersCache::markDeleted(const QList<qint64>& ids)
{
    QMutexLocker locker(&m_mutex);
    QList<qint64> touched;
    // Works as a queue, level by level: removing group 7 with users 12 and 9 gives 7, 9, 12.
    // Unknown ids are left out of the result.
    QList<qint64> pending = ids;
    QSet<qint64> seen;
    while (!pending.isEmpty()) {
        const qint64 id = pending.takeFirst();
        const auto it = m_content.users.find(id);
        // A parent chain that loops is walked once.
        if (it == m_content.users.end() || seen.contains(id))
            continue;
        seen.insert(id);
        touched.append(id);
        if (it->type == UserInfo::TypeUser) {
            // The user's entry stays in the map, only marked, while its login key is dropped and
            // can be taken by another account.
            it->is_deleted = true;
            removeLoginNoLock(*it);
            continue;
        }
        // Erasing makes the iterator invalid, so the id is used from here on. The members still
        // carry it as parent_id and are found by a scan of all entries.
        m_content.users.erase(it);
        QList<qint64> members;
        for (const UserInfo& entry : qAsConst(m_content.users)) {
            if (entry.parent_id == id)
                members.append(entry.id);
        }
        // The scan follows hash order, so sorting is what makes the order of the returned ids
        // predictable.
        std::sort(members.begin(), members.end());
        pending.append(members);
    }
    // One rebuild after the whole batch is enough, since readers cannot see the states in between.
    rebuildUsersXml(m_content);
    return touched;
}

// The list carries each user's email, so its text has to be rebuilt as well; the login index is
// not affected.
void UsersCache::setUserEmail(qint64 id, const QString& email)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_content.users.find(id);
    if (it != m_content.users.end())
        it->email = email;
    rebuildUsersXml(m_content);
}
