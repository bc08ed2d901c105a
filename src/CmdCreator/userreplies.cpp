/*
 * Builds the answers about users, groups, companies and roles from records the caller passes in
 * and, for some answers, from the shared users cache. Answers that carry whole user records go
 * through UserAttributes, a chain of setters that keeps the attribute names in one place while
 * each answer picks its own selection. The two reports write their rows directly, because they
 * resolve company and group names through the cache and skip users who do not qualify. The tree
 * answer first indexes the records by parent and then descends from company to group to user.
 */
#include "CmdCreator/userreplies.h"

#include "Cache/userscache.h"
#include "CmdCreator/cmdcreator.h"
#include "records/fulluserinfo.h"
#include "utils.h"

namespace CmdCreator {

namespace {

// Compared for equality and not bit by bit, so a mask with one bit more or less does not count as
// full access.
const int FullAccessMask = 319;

// The kind as a signed 8-bit number, so an unset kind reads "-1".
QString typeText(const UserInfo& entry)
{
    // The cast wraps at 8 bits: 2 stays "2", while 255 becomes "-1".
    return QString::number(qint8(entry.type));
}

// The user attributes of the answers; each answer sets its own selection.
class UserAttributes
{
public:
    // Keeps references to both arguments, so the element and the user must outlive this object;
    // the answers use it as a temporary within a single statement.
    UserAttributes(QDomElement& element, const UserInfo& user)
        : m_element(element)
        , m_user(user)
    {
    }

    UserAttributes& id() { return set("user_id", QString::number(m_user.id)); }
    UserAttributes& parentId() { return set("parent_id", QString::number(m_user.parent_id)); }
    UserAttributes& type() { return set("type", typeText(m_user)); }
    UserAttributes& login() { return set("login", m_user.login); }
    UserAttributes& fio() { return set("fio", m_user.fio); }
    UserAttributes& profession() { return set("profession", m_user.profession); }
    UserAttributes& group() { return set("group", m_user.division); }
    UserAttributes& desc() { return set("desc", m_user.desc); }
    UserAttributes& mask() { return set("mask", QString::number(m_user.mask)); }
    UserAttributes& email() { return set("email", m_user.email); }
    UserAttributes& isDisabled() { return set("is_disabled", flag(m_user.is_disabled)); }
    UserAttributes& roles() { return set("user_roles", Utils::joinNumbers(m_user.roles)); }
    UserAttributes& dateCreate() { return set("date_create", m_user.date_create); }
    UserAttributes& dateDisabled() { return set("date_disabled", m_user.date_disabled); }
    UserAttributes& disabledMessage() { return set("disabled_message", m_user.disabled_message); }
    // The caller hands in the ids, since they are read from FullUserInfo while this class sees
    // only a UserInfo.
    UserAttributes& bases(const QList<qint64>& ids) { return set("bases", Utils::joinNumbers(ids)); }

private:
    UserAttributes& set(const char* name, const QString& value)
    {
        m_element.setAttribute(QLatin1String(name), value);
        return *this;
    }

    QDomElement& m_element;
    const UserInfo& m_user;
};

void appendRoles(TreeMessage& message, const QMap<int, QString>& roles)
{
    for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
        QDomElement role = message.appendChild(message.root(), QStringLiteral("role_info"));
        role.setAttribute(QStringLiteral("id"), it.key());
        role.setAttribute(QStringLiteral("name"), it.value());
    }
}

// A company or a group: its name lives in the login field.
void setEntryName(QDomElement& element, const UserInfo& entry)
{
    element.setAttribute(QStringLiteral("id"), entry.id);
    element.setAttribute(QStringLiteral("name"), entry.login);
}

// Files each record under its parent, walking the kind newest first as the
// caller's multimap yields it, so that a lookup of a parent gives its
// members in the caller's order again.
QMultiMap<qint64, FullUserInfo> byParent(const QMultiMap<int, FullUserInfo>& usersByKind, int kind)
{
    // Say A, B and C were inserted in that order under one parent. values(kind) yields C, B, A,
    // since a QMultiMap returns equal keys newest first; inserting them in that sequence makes A
    // the newest, so values(parent) yields A, B, C. Walking the records the other way round would
    // reverse the members.
    QMultiMap<qint64, FullUserInfo> index;
    const QList<FullUserInfo> records = usersByKind.values(kind);
    for (const FullUserInfo& record : records)
        index.insert(record.parent_id, record);
    return index;
}

// The names of the user's roles that the filter holds, in the user's order;
// an empty name for a role the map does not know.
QStringList filteredRoleNames(const UserInfo& user, const QList<int>& roleFilter,
                              const QMap<int, QString>& roles)
{
    QStringList names;
    for (int role : user.roles) {
        // A role missing from the map still adds an entry. This matters to accessUsersData, which
        // takes an empty list as no match: such a user stays in the report.
        if (roleFilter.contains(role))
            names << roles.value(role);
    }
    return names;
}

bool isListedUser(const UserInfo& user)
{
    return user.id != 0 && user.type != UserInfo::TypeUnset && !user.login.isEmpty() && !user.is_deleted;
}

} // namespace

QString users(const QString& version)
{
    const UsersCache* cache = UsersCache::instance();
    // Versions are only tested for being different, not for which is newer, so a client with any
    // other version gets the whole list. That list comes ready made from the cache.
    if (version != cache->getUsersVersion())
        return cache->getUsersXml();
    return singleAttributeMessage(QStringLiteral("command::users"), QStringLiteral("version"), version);
}

QString createUser(const FullUserInfo& user)
{
    TreeMessage message(QStringLiteral("command::create_user"));
    // The single user goes on the root itself, whereas editUser gives each user a child element.
    UserAttributes(message.root(), user)
        .id().parentId().login().fio().profession().group().mask().bases(user.bases).desc().email()
        .isDisabled().roles().dateCreate().dateDisabled().disabledMessage();
    return message.text();
}

QString editUser(const QList<FullUserInfo>& users)
{
    TreeMessage message(QStringLiteral("command::edit_user"));
    for (const FullUserInfo& user : users) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("user_info"));
        UserAttributes(item, user)
            .id().parentId().login().fio().profession().group().mask().bases(user.bases).desc().email()
            .isDisabled().roles().dateDisabled().disabledMessage();
    }
    return message.text();
}

QString removeUser(const QStringList& ids, int errorCode)
{
    TreeMessage message(QStringLiteral("command::remove_user"));
    // Several ids share one attribute, so 3 and 7 are sent as "3;7".
    message.root().setAttribute(QStringLiteral("user_id"), ids.join(QLatin1Char(';')));
    message.root().setAttribute(QStringLiteral("error_code"), errorCode);
    return message.text();
}

QString changePasswordResult(qint64 docId, int result)
{
    TreeMessage message(QStringLiteral("command::change_password_result"));
    message.root().setAttribute(QStringLiteral("id"), docId);
    message.root().setAttribute(QStringLiteral("result"), result);
    return message.text();
}

QString groupUsers(const QList<FullUserInfo>& users, const QString& groupName,
                   const QMap<int, QString>& roles)
{
    TreeMessage message(QStringLiteral("command::group_users"));
    message.root().setAttribute(QStringLiteral("name"), groupName);
    for (const FullUserInfo& user : users) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("user_info"));
        UserAttributes(item, user)
            .id().parentId().login().fio().profession().desc().group().mask().bases(user.bases).email()
            .roles().isDisabled();
    }
    appendRoles(message, roles);
    return message.text();
}

QString groupsWithUsers(const QMultiMap<int, FullUserInfo>& usersByKind,
                        const QMap<int, QString>& roles)
{
    // Both indexes are built once up front, so each company and group finds its children by a
    // lookup instead of a scan of all the records. Records whose parent the descent does not reach
    // are never looked up, which is how a user placed directly under a company drops out.
    const QMultiMap<qint64, FullUserInfo> usersOfGroup = byParent(usersByKind, UserInfo::TypeUser);
    const QMultiMap<qint64, FullUserInfo> groupsOfCompany = byParent(usersByKind, UserInfo::TypeGroup);

    TreeMessage message(QStringLiteral("command::groups_with_users"));
    // Companies are not passed through byParent, so they keep the newest-first order of values().
    const QList<FullUserInfo> companies = usersByKind.values(UserInfo::TypeCompany);
    for (const FullUserInfo& company : companies) {
        QDomElement companyItem = message.appendChild(message.root(), QStringLiteral("company_info"));
        setEntryName(companyItem, company);
        companyItem.setAttribute(QStringLiteral("type"), typeText(company));
        const QList<FullUserInfo> groups = groupsOfCompany.values(company.id);
        for (const FullUserInfo& group : groups) {
            QDomElement groupItem = message.appendChild(companyItem, QStringLiteral("group_info"));
            setEntryName(groupItem, group);
            groupItem.setAttribute(QStringLiteral("parent_id"), group.parent_id);
            groupItem.setAttribute(QStringLiteral("type"), typeText(group));
            const QList<FullUserInfo> members = usersOfGroup.values(group.id);
            for (const FullUserInfo& user : members) {
                QDomElement item = message.appendChild(groupItem, QStringLiteral("user_info"));
                UserAttributes(item, user)
                    .id().parentId().type().login().fio().profession().group().desc().mask()
                    .bases(user.bases).email().isDisabled().roles().dateCreate().dateDisabled().disabledMessage();
            }
        }
    }
    appendRoles(message, roles);
    return message.text();
}

QString accessUsersData(const QList<QPair<qint64, QString>>& lastAccess,
                        const QList<int>& roleFilter, const QMap<int, QString>& roles)
{
    const UsersCache* cache = UsersCache::instance();
    TreeMessage message(QStringLiteral("command::access_users_data"));
    for (const auto& row : lastAccess) {
        const UserInfo user = cache->getUser(row.first);
        if (!isListedUser(user))
            continue;
        // With the filter 5, 9 a user with roles 2, 5 is kept and only the name of 5 is listed; a
        // user with role 2 alone yields no names and is skipped. user.roles is tested as well,
        // because a user without roles also yields no names but has to stay.
        const QStringList roleNames = filteredRoleNames(user, roleFilter, roles);
        if (!user.roles.isEmpty() && roleNames.isEmpty())
            continue;
        QDomElement item = message.appendChild(message.root(), QStringLiteral("user_info"));
        item.setAttribute(QStringLiteral("fio"), user.fio);
        // The company is found through the cache from the user's id, while the group is the user's
        // direct parent; the name of both is in their login.
        item.setAttribute(QStringLiteral("company"),
                          cache->getUser(cache->getCompanyId(user.id)).login);
        item.setAttribute(QStringLiteral("group"), cache->getUser(user.parent_id).login);
        item.setAttribute(QStringLiteral("division"), user.division);
        item.setAttribute(QStringLiteral("profession"), user.profession);
        item.setAttribute(QStringLiteral("login"), user.login);
        item.setAttribute(QStringLiteral("role"), roleNames.join(QLatin1Char(',')));
        // Both flags demand an exact mask, so a user whose mask combines the documents module with
        // some other modules, short of the full mask, gets neither.
        item.setAttribute(QStringLiteral("storage_access"), flag(user.mask == UserInfo::DocumentsModule));
        item.setAttribute(QStringLiteral("full_access"), flag(user.mask == FullAccessMask));
        item.setAttribute(QStringLiteral("date_create"), user.date_create);
        item.setAttribute(QStringLiteral("date_disabled"), user.date_disabled);
        item.setAttribute(QStringLiteral("last_access"), row.second);
        // A disabled user shows the disabling message even when it is empty; there is no fallback
        // to the description.
        item.setAttribute(QStringLiteral("comment"),
                          user.is_disabled ? user.disabled_message : user.desc);
    }
    return message.text();
}

QString basesUsersData(const QList<FullUserInfo>& users, const QList<qint64>& bases)
{
    const UsersCache* cache = UsersCache::instance();
    TreeMessage message(QStringLiteral("command::bases_users_data"));
    for (const FullUserInfo& user : users) {
        if (user.is_deleted)
            continue;
        // Walking the user's own bases sets the order of the rows: a user with 4, 9, 12 and a
        // request for 12, 4 give a row for 4 and then one for 12. A user with no base in common
        // gives no row.
        for (qint64 base : user.bases) {
            if (!bases.contains(base))
                continue;
            QDomElement item = message.appendChild(message.root(), QStringLiteral("base_info"));
            item.setAttribute(QStringLiteral("base_name"), QString::number(base));
            item.setAttribute(QStringLiteral("fio"), user.fio);
            item.setAttribute(QStringLiteral("login"), user.login);
            item.setAttribute(QStringLiteral("company"), cache->getUser(cache->getCompanyId(user.id)).login);
            item.setAttribute(QStringLiteral("group"), cache->getUser(user.parent_id).login);
            item.setAttribute(QStringLiteral("division"), user.division);
            item.setAttribute(QStringLiteral("profession"), user.profession);
        }
    }
    return message.text();
}

QString informationUserManageError(int code)
{
    return singleAttributeMessage(QStringLiteral("information::user_manage_error"),
                                  QStringLiteral("code"), code);
}

QString informationUserNotFound(const QList<qint64>& ids)
{
    return singleAttributeMessage(QStringLiteral("information::user_not_found"),
                                  QStringLiteral("ids"), Utils::joinNumbers(ids));
}

} // namespace CmdCreator
