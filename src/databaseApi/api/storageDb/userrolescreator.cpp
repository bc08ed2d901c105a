/*
 * Fills the roles table from a fixed list and then gives each undeleted user who held older rights
 * the roles that match them. The roles go in first, so the user_roles rows written afterwards
 * refer to ids that exist. The two halves are tied together only by the role numbers: those in
 * roleSeeds and those in rolesOf have to agree. The first failed read or insert ends the patch
 * with false.
 */
#include "userrolescreator.h"

#include <QSqlRecord>
#include <QVector>

#include "databaseApi/api/ismetadb.h"
#include "records/rightsmask.h"
#include "serversettings.h"
#include "storageschema.h"

namespace {

// Bit of the check settings that lets checkers start a check themselves.
const unsigned int kSelfStartCheckBit = 4;

// One role to insert. The positions are the indexes in the mask string that are set to '1'; each
// must lie below RightsMask::Length.
struct RoleSeed
{
    int id;
    const char* name;
    QVector<int> positions;
    bool selfStartCheck; // position 14 joins when the check settings allow it
};

const QVector<RoleSeed>& roleSeeds()
{
    // The ids are written out rather than drawn from the database because rolesOf names the roles
    // by these numbers. Renumbering a role here means changing it there as well.
    static const QVector<RoleSeed> seeds = {
        {1, "Администратор Хранилища", {0}, false},
        {2, "Администратор группы", {1}, false},
        {3, "Инициатор проверки", {6, 8, 11, 18}, false},
        {4, "Ответственный за проверку", {9, 12, 17, 22}, true},
        {5, "Участвующий в проверке", {13, 16}, true},
        {6, "Администратор проверки", {10, 15, 21, 23}, false},
        {7, "Дополнительно давать права на чтение", {3}, false},
        {8, "Дополнительно давать права на запись", {4}, false},
        {9, "Дополнительно давать права на полный доступ", {5}, false},
    };
    return seeds;
}

// Starts from a string of zeros and sets single characters. Role 5, for example, gets '1' at 13
// and 16, and at StartCheckSelf too if both its own flag and the server setting are on; role 1
// gets just the first character.
QString roleMask(const RoleSeed& seed, bool selfStartCheck)
{
    QString mask(RightsMask::Length, QLatin1Char('0'));
    for (int position : seed.positions)
        mask[position] = QLatin1Char('1');
    if (seed.selfStartCheck && selfStartCheck)
        mask[RightsMask::StartCheckSelf] = QLatin1Char('1');
    return mask;
}

bool insertRoles(ISmetaDb* sdb)
{
    // Tests one bit and ignores the others: settings of 5 (binary 101) turn it on, 3 (binary 011)
    // does not. It is read once, so all roles are built from the same value.
    const bool selfStartCheck = (ServerSettings::getCheckSettings() & kSelfStartCheckBit) != 0;
    for (const RoleSeed& seed : roleSeeds()) {
        QHash<QString, QVariant> values;
        values.insert(QStringLiteral("id"), seed.id);
        values.insert(QStringLiteral("name"), QString::fromUtf8(seed.name));
        values.insert(QStringLiteral("mask"), roleMask(seed, selfStartCheck));
        if (!sdb->insertHash(QStringLiteral("roles"), values))
            return false;
    }
    return true;
}

// The roles that stand for the rights a user held before roles existed, in
// the order they are granted.
QVector<int> rolesOf(const QSqlRecord& user)
{
    QVector<int> roles;
    const int permission = user.value(QStringLiteral("permission")).toInt();
    // The bits are independent, so several roles can come from one value: a permission of 5 is 0x1
    // and 0x4 and gives roles 3 and 5.
    const int permissionRoles[][2] = {{0x1, 3}, {0x2, 4}, {0x4, 5}, {0x8, 6}};
    for (const auto& bitRole : permissionRoles) {
        if (permission & bitRole[0])
            roles.append(bitRole[1]);
    }
    // Here the whole value is compared, not its bits: 3 gives role 8 alone, without role 7, and a
    // value other than 1, 3 or 7 adds nothing.
    switch (user.value(QStringLiteral("always_perms")).toInt()) {
    case 1: roles.append(7); break;
    case 3: roles.append(8); break;
    case 7: roles.append(9); break;
    default: break;
    }
    if (user.value(QStringLiteral("is_admin")).toInt() == 1)
        roles.append(1);
    if (user.value(QStringLiteral("is_group_admin")).toInt() == 1)
        roles.append(2);
    return roles;
}

} // namespace

bool UserRolesCreator::apply(QSqlDatabase* db)
{
    const QSharedPointer<ISmetaDb> sdb = StorageSchema::smetaDb(db);
    if (!insertRoles(sdb.data()))
        return false;

    QList<QSqlRecord> users;
    // Users whose four old fields are all zero would get no role, so they are not read.
    if (!sdb->selectRecords(QStringLiteral("SELECT id, permission, always_perms, is_admin, is_group_admin FROM users "
                                           "WHERE is_deleted = 0 AND (permission <> 0 OR always_perms <> 0 "
                                           "OR is_admin <> 0 OR is_group_admin <> 0)"),
                            &users))
        return false;
    const QStringList fields = {QStringLiteral("user_id"), QStringLiteral("role_id")};
    for (const QSqlRecord& user : users) {
        const QVariant userId = user.value(QStringLiteral("id"));
        for (int role : rolesOf(user)) {
            if (!sdb->insert(QStringLiteral("user_roles"), fields, {userId, role}))
                return false;
        }
    }
    return true;
}
