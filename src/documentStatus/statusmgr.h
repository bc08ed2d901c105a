#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include "documentStatus/statusinfo.h"

class QSqlDatabase;

// The status store: readers of the schema, statuses, status_relations and
// holidays tables of the storage database. It keeps no state; a form without
// a connection opens its own and closes it on return.
//
// A reader given no connection logs the error and returns an empty result.
// Where a caller must tell an empty table from a failed read (a cache that
// keeps its content on failure), ok receives whether the read worked.
namespace StatusMgr {

// The row of any type with that id; the default record for an id of 0 or
// below (no database access), for a missing row and without a connection.
StatusInfo getStatus(qint64 id);
StatusInfo getStatus(qint64 id, QSqlDatabase* db);

// Every status of every schema by id; groups are left out.
QMap<qint64, StatusInfo> getStatusMap(QSqlDatabase* db, bool* ok = nullptr);
// The name of every status group by id.
QMap<qint64, QString> getGroupNames(QSqlDatabase* db, bool* ok = nullptr);
// Every schema by id.
QMap<qint64, SchemaInfo> getSchemas(QSqlDatabase* db, bool* ok = nullptr);
// The transitions of one schema, or of all for schemaId -1, in table order.
QList<StatusRelationInfo> getStatusRelations(QSqlDatabase* db, qint64 schemaId, bool* ok = nullptr);
// The two exception texts of the working-day calendar, from the first
// holidays row; without a row they keep what they held. False when the
// read failed.
bool getHolidays(QSqlDatabase* db, QString* excludedWorkdays, QString* excludedHolidays);

} // namespace StatusMgr
