/*
 * Reads and writes one table that holds users (type 0), groups (1) and companies (2) as a tree
 * linked by parent_id. Numbers are formatted into the statements, while texts to be matched are
 * bound through selectWithText() or compared on the rows read. Removal normally sets is_deleted
 * and keeps the row, so each query has to decide whether removed rows count. Logging in relies on
 * login_lower and the password digest, which insertUser() and updateUser() or setPassword() must
 * keep up to date. Queued writes return before they run, so a read straight after one may still
 * see the old values.
 */
#include "databaseApi/api/storageDb/table/userstable.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSet>
#include <QVariant>

#include <algorithm>

#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"
#include "logging.h"
#include "records/fulluserinfo.h"
#include "records/logindata.h"
#include "records/userdirectory.h"
#include "records/userinfo.h"
#include "utils.h"

namespace {

QString idList(const QList<qint64>& ids)
{
    return Utils::joinNumbers(ids, QLatin1Char(','));
}

QString idCondition(qint64 id)
{
    return QStringLiteral("id=%1").arg(id);
}

// A NULL column equals no text, as in SQL.
bool holdsText(const QSqlRecord& row, const QString& column, const QString& text)
{
    return !row.isNull(column) && row.value(column).toString() == text;
}

// A null text would be matched as SQL NULL; the comparisons are on texts.
QString nonNull(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// NULL means no bases; any other text is split with its empty parts kept.
QList<qint64> basesOf(const QVariant& baseIds)
{
    if (baseIds.isNull())
        return {};
    return Utils::toLongLongList(baseIds.toString().split(QLatin1Char(';')));
}

// The key of the users cache's login index: with domain authentication on,
// the login and the user's domain, so that domain users are found as
// "login@domain".
QString indexLogin(const UserInfo& user)
{
    return UserDirectory::fullLogin(user).toLower();
}

// A local account is one whose domain_id names no row of domains: -1 as
// the tree keeps it, 0 as a user created without a domain is stored. Only a
// real domain account is kept off the local password check, as the
// synchronisation stores it with the digest of the empty password.
const QString kLocalAccount =
    QStringLiteral("NOT EXISTS (SELECT 1 FROM domains WHERE domains.id = users.domain_id)");

// Flags are stored as the integers 0 and 1, the form the conditions such as is_deleted=0 compare
// with.
int flag(bool value)
{
    return value ? 1 : 0;
}

// Expects a hash holding several rows under one user id, one for each role. A user with no rows
// gets cend() from constFind(), so the loop does not run and no role is added.
void appendRoleIds(const QHash<qint64, QSqlRecord>& userRoles, UserInfo* user)
{
    // The rows of one key lie together, the most recently added first.
    for (auto it = userRoles.constFind(user->id); it != userRoles.cend() && it.key() == user->id; ++it)
        user->roles.append(it.value().value(QStringLiteral("role_id")).toInt());
}

} // namespace

UsersTable::UsersTable(const QSharedPointer<IDatabaseQuery>& query,
                       const QSharedPointer<IQueryApi>& queryApi)
    : DbApiBase(query, queryApi)
{
}

UsersTable::~UsersTable() = default;

QString UsersTable::tableName() const
{
    return QStringLiteral("users");
}

// The text is bound and compared by the database, exactly, case included
// (the columns compare as binary), so a quote in it cannot change the
// statement and a login costs one row's read, not one of each account's.
bool UsersTable::selectWithText(const QString& select, const QString& column, const QString& text,
                                QList<QSqlRecord>* matches)
{
    // The rows are gathered locally first, so a failed read leaves matches as it was; a successful
    // one appends to it without clearing it.
    QList<QSqlRecord> rows;
    // The text condition is joined with AND, so select must already have a WHERE clause, and
    // nothing such as ORDER BY may follow it.
    const QString sql = QStringLiteral("%1 AND %2 = :text").arg(select, column);
    if (!query->selectRecords(sql, {{QStringLiteral("text"), nonNull(text)}}, &rows))
        return false;
    matches->append(rows);
    return true;
}

bool UsersTable::setPassword(const QString& password, qint64 id)
{
    // The text is stored as given, with no digest taken. Since authenticate() compares this column
    // with a digest, the caller must pass the digest and not the typed password.
    return query->updateField(tableName(), QStringLiteral("password"), password, idCondition(id));
}

// The login and the digest are compared here, not in the statement, so a
// quote in the login cannot change it; texts are compared exactly, case
// included.
bool UsersTable::checkLogin(const QString& login, const QString& password)
{
    QList<QSqlRecord> rows;
    const QString select =
        QStringLiteral("SELECT login, password FROM users WHERE is_deleted=0 AND type=0 AND ") + kLocalAccount;
    if (!selectWithText(select, QStringLiteral("login"), nonNull(login), &rows))
        return false;
    // One matching row is enough, because several accounts may carry the same login. The password
    // is compared as passed in, so it must already be in its stored form, unlike in
    // authenticate(), which takes the digest itself.
    return std::any_of(rows.cbegin(), rows.cend(), [&password](const QSqlRecord& row) {
        return holdsText(row, QStringLiteral("password"), nonNull(password));
    });
}

bool UsersTable::getLogin(qint64 id, QString* login)
{
    // There is no is_deleted condition, so the login of a removed entry can still be read.
    return query->selectString(QStringLiteral("SELECT login FROM users WHERE id=%1").arg(id), login);
}

bool UsersTable::loginExists(const QString& login, qint64 domainId)
{
    QList<QSqlRecord> rows;
    const QString sql = QStringLiteral("SELECT login, domain_id FROM users")
                        + QStringLiteral(" WHERE is_deleted = 0 AND type = %1").arg(UserInfo::TypeUser);
    if (!query->selectRecords(sql, &rows))
        return false;
    // Letter case is ignored here by Qt, non-Latin letters included, so "Ivan" is taken if "IVAN"
    // exists in the same domain. The domain id must be equal as a number: a login stored under -1
    // does not clash with one asked for under 0.
    for (const QSqlRecord& row : qAsConst(rows)) {
        if (QString::compare(row.value(QStringLiteral("login")).toString(), login, Qt::CaseInsensitive) == 0
            && row.value(QStringLiteral("domain_id")).toLongLong() == domainId)
            return true;
    }
    return false;
}

bool UsersTable::loadUsers(const QHash<qint64, QSqlRecord>& userRoles,
                           const QMap<qint64, QString>& lastNewsDates,
                           QHash<qint64, UserInfo>* users, QHash<QString, qint64>* loginIndex)
{
    // Taken once before the loop, so that all users without a news date get the same moment. The
    // year-first, fixed-width digits make text order equal to time order.
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    QList<QSqlRecord> rows;
    // Groups, companies and removed entries are read too. The results are added to users and
    // loginIndex, which are not cleared here, so a full reload needs them passed in empty.
    if (!query->selectRecords(QStringLiteral("SELECT * FROM users"), &rows))
        return false;
    for (const QSqlRecord& row : qAsConst(rows)) {
        UserInfo user;
        user.fromSqlRecord(row);
        // A removed entry stays reachable by id but loses its email and gets no login key, so it
        // cannot be found by login. Groups and companies get no login key either.
        if (user.is_deleted) {
            user.email.clear();
        } else if (user.type == UserInfo::TypeUser) {
            user.last_news_date = lastNewsDates.value(user.id, now);
            // The key is in lower case, so a lookup must lower its login the same way. Inserting
            // an equal key replaces the id stored before it.
            loginIndex->insert(indexLogin(user), user.id);
        }
        appendRoleIds(userRoles, &user);
        users->insert(user.id, user);
    }
    return true;
}

qint64 UsersTable::nextId()
{
    return query->nextId(tableName());
}

void UsersTable::setEmail(qint64 id, const QString& email)
{
    // This write is always queued, so its outcome is not reported to the caller.
    SQLCommandThread::addCommand(
        new SqlUpdateCommand(tableName(), QStringLiteral("email"), email, idCondition(id)));
}

bool UsersTable::getChildIds(const QStringList& parentIds, QList<qint64>* ids)
{
    QList<qint64> parents;
    parents.reserve(parentIds.size());
    // Every text must parse as a number before anything is read: with "4" and "x" the call fails
    // and ids is left untouched. The numbers, not the texts, then go into the statement.
    for (const QString& text : parentIds) {
        bool ok = false;
        const qint64 parent = text.toLongLong(&ok);
        if (!ok) {
            LOG_ERR << DB_ERR << "not an id:" << text;
            return false;
        }
        parents.append(parent);
    }
    // Finds direct children only, of any type and including removed ones.
    const QString sql = QStringLiteral("SELECT id FROM users WHERE parent_id IN (%1)").arg(idList(parents));
    return query->selectColumnLongLongs(sql, QStringLiteral("id"), ids);
}

bool UsersTable::markDeleted(const QList<qint64>& ids, bool queued)
{
    // Marks just the listed rows; entries below a listed group or company keep their flag, unlike
    // in markRemoved().
    const QString where = QStringLiteral("id IN(%1)").arg(idList(ids));
    const QString field = QStringLiteral("is_deleted");
    if (queued) {
        SQLCommandThread::addCommand(new SqlUpdateCommand(tableName(), field, 1, where));
        return true;
    }
    return query->updateField(tableName(), field, 1, where);
}

// A removed group or company takes every entry below it, as the users
// cache lets them go; the rows marked here are the same ones, so that a
// restart, which refills the cache from them, brings back none of them. The
// walk goes down through groups and companies only, and UNION stops it on a
// parent chain that loops.
bool UsersTable::markRemoved(const QList<qint64>& ids)
{
    // For company 1 holding group 2 holding user 3, the ids {1} start the walk at 1, the next step
    // adds 2 and the one after adds 3, where it ends because 3 is a user. All three rows are
    // marked; the ids {3} would mark only row 3.
    const QString where =
        QStringLiteral("id IN (WITH RECURSIVE removed(id, type) AS (SELECT id, type FROM users WHERE id IN(%1) "
                       "UNION SELECT users.id, users.type FROM users JOIN removed ON users.parent_id = removed.id "
                       "WHERE removed.type <> %2) SELECT id FROM removed)")
            .arg(idList(ids))
            .arg(UserInfo::TypeUser);
    return query->updateField(tableName(), QStringLiteral("is_deleted"), 1, where);
}

bool UsersTable::getActiveUsersWithGroups(const QList<qint64>& ids, QList<qint64>* result)
{
    // The inner joins drop a user whose parent or grandparent row does not exist. A NULL base_ids
    // fails the <> '' test just as an empty one does. Only the ids are returned, so their order is
    // what carries the sorting by the grandparent's login, the parent's login and then fio.
    const QString sql =
        QStringLiteral("SELECT users.id, users.fio, t1.login, t2.login FROM users "
                       "INNER JOIN users t1 ON users.parent_id = t1.id "
                       "INNER JOIN users t2 ON t1.parent_id = t2.id "
                       "WHERE users.type = %1 AND users.is_deleted = 0 AND users.is_disabled = 0 "
                       "AND users.base_ids <> '' AND users.id IN (%2) "
                       "ORDER BY t2.login, t1.login, users.fio")
            .arg(UserInfo::TypeUser)
            .arg(idList(ids));
    return query->selectColumnLongLongs(sql, QStringLiteral("id"), result);
}

bool UsersTable::authenticate(const QString& login, const QString& password, int domainId,
                              LoginData* result)
{
    QString select = QStringLiteral("SELECT id, base_ids, mask, root, login_lower, password FROM users "
                                    "WHERE is_deleted=0 AND type=0");
    // The value -1 asks for a local account and has the password checked here. With any other
    // domain id the password plays no part, so true says only that the account exists, and the
    // caller must have the domain confirm the password.
    const bool local = domainId == -1;
    // A domain account's password is checked by the domain, not here.
    if (local)
        select += QStringLiteral(" AND ") + kLocalAccount;
    else
        select += QStringLiteral(" AND domain_id = %1").arg(domainId);
    // A domain account is stored with the digest of the empty password. If its row in domains is
    // gone, kLocalAccount counts it as local, and an empty password would then match; refusing it
    // here prevents that.
    if (local && password.isEmpty())
        return false;

    QList<QSqlRecord> rows;
    // The login is lowered in the same way as when login_lower was written, which makes the match
    // ignore case although the column is compared exactly.
    if (!selectWithText(select, QStringLiteral("login_lower"), login.toLower(), &rows))
        return false;
    const QString digest = Utils::passwordDigest(password);
    // Local accounts may share a login, for example one stored with domain_id -1 and one with 0,
    // so rows are tried until a digest matches. The result is filled only on success.
    for (const QSqlRecord& row : qAsConst(rows)) {
        if (local && !holdsText(row, QStringLiteral("password"), digest))
            continue;
        result->id = row.value(QStringLiteral("id")).toLongLong();
        result->bases = basesOf(row.value(QStringLiteral("base_ids")));
        result->modules = row.value(QStringLiteral("mask")).toInt();
        result->root = row.value(QStringLiteral("root")).toString();
        return true;
    }
    return false;
}

bool UsersTable::insertUser(const FullUserInfo& user, bool passwordIsDigest, bool queued)
{
    // The names pair with the values below by position, 21 of each. A column added, removed or
    // moved in one list needs the same change at the same place in the other, or later values land
    // in the wrong columns.
    static const QStringList fields = {
        QStringLiteral("id"),          QStringLiteral("parent_id"),    QStringLiteral("type"),
        QStringLiteral("login"),       QStringLiteral("login_lower"),  QStringLiteral("password"),
        QStringLiteral("fio"),         QStringLiteral("profession"),   QStringLiteral("division"),
        QStringLiteral("desc"),        QStringLiteral("email"),        QStringLiteral("base_ids"),
        QStringLiteral("mask"),        QStringLiteral("is_deleted"),   QStringLiteral("is_disabled"),
        QStringLiteral("root"),        QStringLiteral("domain_id"),    QStringLiteral("date_create"),
        QStringLiteral("date_disabled"), QStringLiteral("disabled_message"),
        QStringLiteral("save_with_exit")};
    // The id is taken from the caller and not generated here. passwordIsDigest keeps an already
    // digested password from being digested again, which would make it impossible to log in with.
    const QVariantList values = {
        user.id,
        user.parent_id,
        int(user.type),
        user.login,
        user.login.toLower(),
        passwordIsDigest ? user.password : Utils::passwordDigest(user.password),
        user.fio,
        user.profession,
        user.division,
        user.desc,
        user.email,
        Utils::joinNumbers(user.bases, QLatin1Char(';')),
        user.mask,
        0, // a new entry is never a removed one
        flag(user.is_disabled),
        user.root,
        user.domain_id,
        user.date_create,
        user.date_disabled,
        user.disabled_message,
        flag(user.save_with_exit)};
    if (queued) {
        SQLCommandThread::addCommand(new SqlInsertCommand(tableName(), fields, values));
        return true;
    }
    return query->insert(tableName(), fields, values) != -1;
}

bool UsersTable::deleteUser(qint64 id)
{
    // The row itself is erased, whereas markDeleted() and markRemoved() only set a flag. Its
    // user_roles rows and the entries below it are not touched here.
    return query->exec(QStringLiteral("DELETE FROM users WHERE id=%1").arg(id));
}

bool UsersTable::getUsersByKind(const QList<qint64>& ids, int kind, QList<QSqlRecord>* records)
{
    QString sql;
    // A non-empty id list overrides kind and the is_deleted test: the ids {5} with TypeGroup
    // return row 5 even if it is a removed user. With an empty list, only users are filtered by
    // is_deleted; in the AllKinds statement AND binds tighter than OR, so groups and companies
    // come back whatever their flag. Its descending type order puts companies first, then groups,
    // then users.
    if (!ids.isEmpty())
        sql = QStringLiteral("SELECT * FROM users WHERE id IN (%1)").arg(idList(ids));
    else if (kind == UserInfo::TypeUser)
        sql = QStringLiteral("SELECT * FROM users WHERE is_deleted=0 AND type=0");
    else if (kind == UserInfo::TypeGroup)
        sql = QStringLiteral("SELECT * FROM users WHERE type=1");
    else if (kind == UserInfo::TypeCompany)
        sql = QStringLiteral("SELECT * FROM users WHERE type=2");
    else if (kind == IUsersTable::AllKinds)
        sql = QStringLiteral("SELECT * FROM users WHERE is_deleted=0 AND type=0 OR type=1 OR type=2 "
                             "ORDER BY type DESC");
    else
        return false;
    return query->selectRecords(sql, records);
}

bool UsersTable::getChildren(qint64 parentId, int kind, QList<QSqlRecord>* records)
{
    // Each statement keeps %1 for the parent id filled in at the end. The outer brackets in the
    // AllKinds condition are needed: without them parent_id would limit only the users, and groups
    // and companies of every parent would be returned.
    QString sql;
    if (kind == UserInfo::TypeUser)
        sql = QStringLiteral("SELECT * FROM users WHERE is_deleted=0 AND type=0 AND parent_id=%1");
    else if (kind == UserInfo::TypeGroup)
        sql = QStringLiteral("SELECT * FROM users WHERE type=1 AND parent_id=%1");
    else if (kind == UserInfo::TypeCompany)
        sql = QStringLiteral("SELECT * FROM users WHERE type=2 AND parent_id=%1");
    else if (kind == IUsersTable::AllKinds)
        sql = QStringLiteral("SELECT * FROM users WHERE parent_id=%1 "
                             "AND ((is_deleted=0 AND type=0) OR type=1 OR type=2) ORDER BY type DESC");
    else
        return false;
    return query->selectRecords(sql.arg(parentId), records);
}

bool UsersTable::getAll(QList<QSqlRecord>* records)
{
    return query->selectRecords(QStringLiteral("SELECT * FROM users"), records);
}

bool UsersTable::getParentId(qint64 id, qint64* parentId)
{
    return query->selectLongLong(QStringLiteral("SELECT parent_id FROM users WHERE id=%1").arg(id),
                                 parentId);
}

bool UsersTable::getChildrenOfType(qint64 parentId, QList<QSqlRecord>* records)
{
    // Despite the name the type is fixed: these are the users directly below parentId that are not
    // removed, the same rows as getChildren() gives for TypeUser.
    return query->selectRecords(
        QStringLiteral("SELECT * FROM users WHERE parent_id=%1 AND type=%2 AND is_deleted=0")
            .arg(parentId)
            .arg(UserInfo::TypeUser),
        records);
}

bool UsersTable::getType(qint64 id, int* type)
{
    return query->selectInt(QStringLiteral("SELECT type FROM users WHERE id=%1").arg(id), type);
}

bool UsersTable::findByLogin(const QString& login, qint64 domainId, FullUserInfo* user)
{
    // The domain id must be equal as a number, so -1 and 0 are different here, although
    // kLocalAccount treats both as local when neither names a domain. The login is matched with
    // its case.
    const QString select =
        QStringLiteral("SELECT * FROM users WHERE is_deleted=0 AND type=0 AND domain_id=%1").arg(domainId);
    QList<QSqlRecord> rows;
    const bool found = selectWithText(select, QStringLiteral("login"), login, &rows) && !rows.isEmpty();
    // The caller's object is refilled even when nothing is found, then from an empty record, so
    // its fields mean something only if true is returned.
    user->fromSqlRecord(found ? rows.first() : QSqlRecord());
    return found;
}

bool UsersTable::getAncestorId(qint64 id, int kind, qint64* ancestorId)
{
    // Finds the parent of the group an entry belongs to. For user 3 in group 2 in company 1, the
    // inner select gives 2 and the outer one gives 1; for group 2 itself a single step gives 1. A
    // user placed directly under a company matches no row, because the outer select requires a
    // group.
    QString sql;
    if (kind == UserInfo::TypeUser) {
        sql = QStringLiteral("SELECT parent_id FROM users WHERE id=(SELECT parent_id FROM users "
                             "WHERE type=%1 AND id=%2) AND type=%3")
                  .arg(UserInfo::TypeUser)
                  .arg(id)
                  .arg(UserInfo::TypeGroup);
    } else if (kind == UserInfo::TypeGroup) {
        sql = QStringLiteral("SELECT parent_id FROM users WHERE type=%1 AND id=%2").arg(UserInfo::TypeGroup).arg(id);
    } else {
        *ancestorId = 0;
        return false;
    }
    return query->selectLongLong(sql, ancestorId);
}

bool UsersTable::getRootInfo(qint64 id, QString* root)
{
    const QString sql = QStringLiteral("SELECT root, parent_id, type FROM users WHERE id = %1");
    QSqlRecord row;
    // Remembers the ids already climbed through, so that a loop in the parent chain ends with an
    // error and not in an endless walk.
    QSet<qint64> visited;
    qint64 current = id;
    for (;;) {
        if (visited.contains(current)) {
            LOG_ERR << DB_ERR << "users tree has a parent cycle at id" << current;
            root->clear();
            return false;
        }
        visited.insert(current);
        if (!query->selectFirstRecord(sql.arg(current), &row)) {
            root->clear();
            return false;
        }
        // The nearest non-empty root wins: if user 3 has none and its group 2 has "docs", the
        // result is "docs". A company ends the climb even when its own root is empty, so true can
        // come with an empty text.
        if (!row.value(QStringLiteral("root")).toString().isEmpty()
            || row.value(QStringLiteral("type")).toInt() == UserInfo::TypeCompany)
            break;
        current = row.value(QStringLiteral("parent_id")).toLongLong();
    }
    *root = row.value(QStringLiteral("root")).toString();
    return true;
}

bool UsersTable::updateUser(const FullUserInfo& user, bool queued)
{
    // The password, parent_id, type, is_deleted and date_create are left out on purpose of scope:
    // changing them here has no effect on the row. The first two are written by setPassword() and
    // moveUsers(). login and login_lower must change together, since authenticate() searches by
    // the latter.
    QHash<QString, QVariant> values;
    values.insert(QStringLiteral("login"), user.login);
    values.insert(QStringLiteral("login_lower"), user.login.toLower());
    values.insert(QStringLiteral("fio"), user.fio);
    values.insert(QStringLiteral("profession"), user.profession);
    values.insert(QStringLiteral("division"), user.division);
    values.insert(QStringLiteral("desc"), user.desc);
    values.insert(QStringLiteral("email"), user.email);
    values.insert(QStringLiteral("base_ids"), Utils::joinNumbers(user.bases, QLatin1Char(';')));
    values.insert(QStringLiteral("mask"), user.mask);
    values.insert(QStringLiteral("is_disabled"), flag(user.is_disabled));
    values.insert(QStringLiteral("root"), user.root);
    values.insert(QStringLiteral("domain_id"), user.domain_id);
    values.insert(QStringLiteral("date_disabled"), user.date_disabled);
    values.insert(QStringLiteral("disabled_message"), user.disabled_message);
    values.insert(QStringLiteral("save_with_exit"), flag(user.save_with_exit));

    if (queued) {
        // keys() and values() walk the hash in the same order.
        SQLCommandThread::addCommand(new SqlUpdateCommand(QStringLiteral("users"), values.keys(),
                                                          values.values(), idCondition(user.id)));
        return true;
    }
    // Only a direct write can end in the rollback below, which also undoes the caller's earlier
    // writes in the same transaction. After false the caller must not treat those as saved.
    if (query->updateHash(tableName(), values, idCondition(user.id)))
        return true;
    LOG_ERR << DB_ERR << "can not update user" << user.login;
    // The batch this update belongs to must not be committed half done.
    query->rollback();
    return false;
}

bool UsersTable::setDivision(qint64 parentId, const QString& oldDivision, const QString& newDivision)
{
    // Works in two steps: the ids of the direct children with exactly the old text are read first,
    // then the new text is written to those ids. Removed children are included.
    const QString select = QStringLiteral("SELECT id, division FROM users WHERE parent_id=%1").arg(parentId);
    QList<QSqlRecord> rows;
    if (!selectWithText(select, QStringLiteral("division"), oldDivision, &rows))
        return false;
    // Nothing to rename counts as success, and returning here avoids an update with an empty id
    // list.
    if (rows.isEmpty())
        return true;
    QList<qint64> ids;
    ids.reserve(rows.size());
    for (const QSqlRecord& row : qAsConst(rows))
        ids.append(row.value(QStringLiteral("id")).toLongLong());
    return query->updateField(tableName(), QStringLiteral("division"), newDivision,
                              QStringLiteral("id IN (%1)").arg(idList(ids)));
}

bool UsersTable::exists(qint64 id)
{
    int count = 0;
    const bool ok = query->selectInt(
        QStringLiteral("SELECT count(*) FROM users WHERE id=%1 AND is_deleted=0").arg(id), &count);
    // A failed count is reported as false, the same as an entry that is absent or removed.
    return ok && count > 0;
}

bool UsersTable::moveUsers(const QList<qint64>& ids, qint64 parentId)
{
    QHash<QString, QVariant> values;
    values.insert(QStringLiteral("parent_id"), parentId);
    // Cleared together with the move, so the flag is not carried over to the new parent. The new
    // parent must not lie below a moved entry, or the chain becomes the loop that getRootInfo()
    // stops on.
    values.insert(QStringLiteral("is_group_admin"), 0);
    return query->updateHash(QStringLiteral("users"), values,
                             QStringLiteral("id IN (%1)").arg(idList(ids)));
}
