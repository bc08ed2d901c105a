/*
 * Turns each role operation into one statement on the roles table, run through the query object
 * inherited from DbApiBase. The two reads that fill a map collect the records first, so a failed
 * select leaves the caller's map as it was. Adding and updating a role share one helper for the
 * column values.
 */
#include "databaseApi/api/storageDb/table/rolestable.h"

#include <QVariant>

#include "databaseApi/api/storageDb/iqueryapi.h"
#include "records/rightsmask.h"

namespace {

// The id is left out on purpose: an insert lets the database assign it, and an update leaves it
// unchanged.
QHash<QString, QVariant> roleValues(const QString& name, const QString& mask)
{
    QHash<QString, QVariant> values;
    values.insert(QStringLiteral("name"), name);
    values.insert(QStringLiteral("mask"), mask);
    return values;
}

} // namespace

RolesTable::RolesTable(const QSharedPointer<IDatabaseQuery>& query,
                       const QSharedPointer<IQueryApi>& queryApi)
    : DbApiBase(query, queryApi)
{
}

RolesTable::~RolesTable() = default;

QString RolesTable::tableName() const
{
    return QStringLiteral("roles");
}

bool RolesTable::getRoleMasks(QHash<int, QString>* masks)
{
    QList<QSqlRecord> records;
    if (!query->selectRecords(QStringLiteral("SELECT id, mask FROM %1").arg(tableName()), &records))
        return false;
    for (const QSqlRecord& record : qAsConst(records)) {
        const QString mask = record.value(QStringLiteral("mask")).toString();
        // leftJustified appends the fill on the right and does not truncate: "101" becomes 101
        // followed by 61 zeros, so positions missing from a short mask read as "0".
        masks->insert(record.value(QStringLiteral("id")).toInt(),
                      mask.leftJustified(RightsMask::Length, QLatin1Char('0')));
    }
    return true;
}

bool RolesTable::deleteRole(int id)
{
    return query->exec(QStringLiteral("DELETE FROM %1 WHERE id = %2").arg(tableName()).arg(id));
}

int RolesTable::addRole(const QString& name, const QString& mask)
{
    return query->insertHash(tableName(), roleValues(name, mask));
}

bool RolesTable::getRoles(QList<QSqlRecord>* records, int id)
{
    QString sql = QStringLiteral("SELECT * FROM %1").arg(tableName());
    // Only -1 drops the filter; an id of 0 still selects by id.
    if (id != -1)
        sql += QStringLiteral(" WHERE id=%1").arg(id);
    return query->selectRecords(sql, records);
}

bool RolesTable::getRoleNames(QMap<int, QString>* names)
{
    QList<QSqlRecord> records;
    if (!query->selectRecords(QStringLiteral("SELECT id, name FROM %1").arg(tableName()), &records))
        return false;
    for (const QSqlRecord& record : qAsConst(records))
        names->insert(record.value(QStringLiteral("id")).toInt(),
                      record.value(QStringLiteral("name")).toString());
    return true;
}

// Name and mask are both overwritten, so a caller changing one must pass the current value of the
// other.
bool RolesTable::updateRole(const QString& name, const QString& mask, qint64 id)
{
    return query->updateHash(tableName(), roleValues(name, mask), QStringLiteral("id = %1").arg(id));
}
