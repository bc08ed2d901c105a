#pragma once

#include <QMap>

#include "estimates/vidsmetinfo.h"

class QSqlDatabase;

// The store of estimate kinds in the storage database (table vid_smets).
namespace VidSmetMgr {

// Every kind by id. Without a connection it logs "db is null"; ok receives
// whether the read worked, so that a cache can tell an empty table from a
// failed read.
QMap<qint64, VidSmetInfo> getVidSmetsMap(QSqlDatabase* db, bool* ok = nullptr);

} // namespace VidSmetMgr
