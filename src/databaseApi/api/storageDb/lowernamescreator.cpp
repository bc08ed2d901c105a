/*
 * Reads every document's id and name, then writes the lowercased name back row by row.
 */
#include "lowernamescreator.h"

#include <QSqlRecord>

#include "databaseApi/api/ismetadb.h"
#include "storageschema.h"

bool LowerNamesCreator::apply(QSqlDatabase* db)
{
    const QSharedPointer<ISmetaDb> sdb = StorageSchema::smetaDb(db);
    QList<QSqlRecord> rows;
    if (!sdb->selectRecords(QStringLiteral("SELECT id,name FROM documents"), &rows))
        return false;
    for (const QSqlRecord& row : rows) {
        const QString where = QStringLiteral("id=%1").arg(row.value(QStringLiteral("id")).toLongLong());
        // QString does the lowercasing, so letters beyond ASCII are covered whatever the
        // database's own rules. A failed update ends the run, and nothing is rolled back here.
        if (!sdb->updateField(QStringLiteral("documents"), QStringLiteral("name_lower"),
                              row.value(QStringLiteral("name")).toString().toLower(), where))
            return false;
    }
    return true;
}
