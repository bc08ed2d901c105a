#include "updatesmetaindicators.h"

#include <QSqlRecord>

#include "databaseApi/api/ismetadb.h"
#include "storageschema.h"

namespace {

// The ten indicators that follow the sum, none known yet for old estimates.
const int kUnknownIndicators = 10;

} // namespace

bool UpdateSmetaIndicators::apply(QSqlDatabase* db)
{
    const QSharedPointer<ISmetaDb> sdb = StorageSchema::smetaDb(db);
    QList<QSqlRecord> rows;
    if (!sdb->selectRecords(QStringLiteral("SELECT id, sum FROM documents WHERE (sum <> '' AND sum <> '0' "
                                           "AND sum <> '0.00' AND sum <> '0,00' AND sum NOT NULL "
                                           "AND (smeta_indicators IS NULL OR smeta_indicators = ''))"),
                            &rows))
        return false;
    const QString tail = QStringLiteral("##0.00").repeated(kUnknownIndicators);
    // Written inside the packet's transaction: a failed row undoes them all.
    for (const QSqlRecord& row : rows) {
        const QString where = QStringLiteral("id=%1").arg(row.value(QStringLiteral("id")).toLongLong());
        if (!sdb->updateField(QStringLiteral("documents"), QStringLiteral("smeta_indicators"),
                              row.value(QStringLiteral("sum")).toString() + tail, where))
            return false;
    }
    return true;
}
