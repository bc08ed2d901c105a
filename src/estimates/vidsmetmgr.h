#pragma once

#include <QList>
#include <QMap>

#include "estimates/vidsmetinfo.h"

class QSqlDatabase;

// The store of estimate kinds in the storage database (table vid_smets). The
// overloads without a connection open the storage database file for the call
// only; the others use the caller's connection and leave it open. None of
// them touches the estimate-kinds cache of a running service.
namespace VidSmetMgr {

// Stores a new kind. Its ord becomes the largest stored ord plus 1 (1 on an
// empty table), whatever the caller passed; its id becomes the new row's id,
// or 0 when the insert failed. Without a database the record stays as it was.
void addVidSmet(VidSmetInfo& kind);
// Renames the row of the kind's id and sets its duration; other rows stay.
// False when nothing was stored: no database, no such row, a failed write.
bool updateVidSmet(const VidSmetInfo& kind);
// Deletes the row; documents naming the kind keep its id.
void removeVidSmet(qint64 id);

// Every kind in ascending ord; empty without a connection or on a failed read.
QList<VidSmetInfo> getVidSmets(QSqlDatabase* db);
QList<VidSmetInfo> getVidSmets();

// Every kind by id. Without a connection it logs "db is null"; ok receives
// whether the read worked, so that a cache can tell an empty table from a
// failed read.
QMap<qint64, VidSmetInfo> getVidSmetsMap(QSqlDatabase* db, bool* ok = nullptr);
QMap<qint64, VidSmetInfo> getVidSmetsMap(bool* ok = nullptr);

} // namespace VidSmetMgr
