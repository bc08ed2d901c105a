/*
 * Loads the attribute definitions with their predefined values and writes number lists as text.
 * Both tables are read whole first and then matched in memory by attribute id.
 */
#include "DocAttributeMgr/docattributemgr.h"

#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"

#include <QSqlRecord>

namespace DocAttributeMgr {

QList<DocAttributeInfo> loadAttributes(QSqlDatabase* db, bool* ok)
{
    if (ok)
        *ok = false;
    if (!db) {
        LOG_ERR << "db==0";
        return {};
    }
    const QSharedPointer<ISmetaDb> smeta = Database::instance()->getSmetaDb(db);
    QList<QSqlRecord> definitionRows;
    QList<QSqlRecord> valueRows;
    if (!smeta->selectRecords(QStringLiteral("SELECT * FROM doc_attributes"), &definitionRows)
        || !smeta->selectRecords(QStringLiteral("SELECT * FROM attr_values"), &valueRows))
        return {};

    // The map's key order gives the ascending ids of the result, and its lookup finds the owner of
    // each value row, so it must be filled before the values are handed out.
    QMap<qint64, DocAttributeInfo> byId;
    for (const QSqlRecord& row : qAsConst(definitionRows)) {
        DocAttributeInfo attribute;
        attribute.fromSqlRecord(row);
        byId.insert(attribute.id, attribute);
    }
    for (const QSqlRecord& row : qAsConst(valueRows)) {
        AttrValueInfo value;
        value.fromSqlRecord(row);
        const auto owner = byId.find(value.attr_id);
        if (owner != byId.end())
            owner->values.append(value);
    }
    // Set only once both reads have succeeded, so a caller can tell an empty table from a failure.
    if (ok)
        *ok = true;
    return byId.values();
}

QString joinIds(const QList<int>& ids, const QString& separator)
{
    // Empty, not null: a column of no kinds holds the empty text.
    QString text = QStringLiteral("");
    // The separator follows the last number too, unlike in a plain join.
    for (int id : ids)
        text += QString::number(id) + separator;
    return text;
}

} // namespace DocAttributeMgr
