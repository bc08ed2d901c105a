#include "estimates/vidsmetmgr.h"

#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"

#include <QSqlRecord>

namespace VidSmetMgr {

QMap<qint64, VidSmetInfo> getVidSmetsMap(QSqlDatabase* db, bool* ok)
{
    QMap<qint64, VidSmetInfo> kinds;
    bool read = false;
    if (!db) {
        LOG_ERR << DB_ERR << "db is null";
    } else {
        QList<QSqlRecord> rows;
        read = Database::instance()->getSmetaDb(db)->selectRecords(QStringLiteral("SELECT * FROM vid_smets"), &rows);
        for (const QSqlRecord& row : qAsConst(rows)) {
            VidSmetInfo kind;
            kind.fromSqlRecord(row);
            kinds.insert(kind.id, kind);
        }
    }
    if (ok)
        *ok = read;
    return kinds;
}

} // namespace VidSmetMgr
