#pragma once

#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QString>

#include "documentStatus/statusinfo.h"

class QSqlDatabase;

// The status store: reads and writes the schema, statuses and
// status_relations tables of the storage database and reads the holidays
// texts. It keeps no state; a form without a connection opens its own and
// closes it on return.
//
// A reader given no connection logs the error and returns an empty result.
// Where a caller must tell an empty table from a failed read (a cache that
// keeps its content on failure), ok receives whether the read worked.
//
// Writers bind every value. Those that delete, or delete and insert, run in
// one transaction of their own: they leave the store as it was and answer
// false when any statement fails, so a connection handed to them must not be
// inside a transaction already.
namespace StatusMgr {

// ---- reading ----

// The row of any type with that id; the default record for an id of 0 or
// below (no database access), for a missing row and without a connection.
StatusInfo getStatus(qint64 id);
StatusInfo getStatus(qint64 id, QSqlDatabase* db);

// Every status of every schema by id; groups are left out.
QMap<qint64, StatusInfo> getStatusMap();
QMap<qint64, StatusInfo> getStatusMap(QSqlDatabase* db, bool* ok = nullptr);
// Every status of every schema by ord; groups are left out.
QList<StatusInfo> getStatusList();
QList<StatusInfo> getStatusList(QSqlDatabase* db);
// The name of every status group by id.
QMap<qint64, QString> getGroupNames(QSqlDatabase* db, bool* ok = nullptr);

// The statuses and groups of one schema by ord.
QList<StatusInfo> getSchemaStatuses(qint64 schemaId);
// The statuses of one schema by ord, groups left out: the rows and columns
// of the transition map.
QList<StatusInfo> getSchemaStatusesOnly(qint64 schemaId);
// The groups of one schema by ord.
QList<StatusInfo> getSchemaGroups(qint64 schemaId);
// The rows of one schema under their group_id (-1 at the top level); the
// values of one key come out in ascending ord.
QMultiMap<qint64, StatusInfo> getSchemaStatusesByGroup(qint64 schemaId);

// Every schema by id.
QMap<qint64, SchemaInfo> getSchemas();
QMap<qint64, SchemaInfo> getSchemas(QSqlDatabase* db, bool* ok = nullptr);

// The transitions of one schema, or of all for schemaId -1, in table order.
QList<StatusRelationInfo> getStatusRelations(qint64 schemaId);
QList<StatusRelationInfo> getStatusRelations(QSqlDatabase* db, qint64 schemaId, bool* ok = nullptr);
// Every transition of every schema as id_in -> id_out.
QMultiMap<qint64, qint64> getRelationMap();
QMultiMap<qint64, qint64> getRelationMap(QSqlDatabase* db);

// The two exception texts of the working-day calendar, from the first
// holidays row; without a row they keep what they held. False when the
// read failed.
bool getHolidays(QSqlDatabase* db, QString* excludedWorkdays, QString* excludedHolidays);

// Whether a document is in the status; true too when the storage database
// cannot be read, so that a caller never deletes a status in use.
bool isStatusUsed(qint64 statusId);

// The short labels of the set ability bits, one a line, in the order
// "ПУ", "ЗР", "АП", "ЗУ"; empty when none is set.
QString abilitiesText(quint8 abilities);

// ---- writing ----

// Inserts a new status: its id and ord become the next of the whole table
// (shared by every schema) and are written back into the record. It starts
// active and without abilities, whatever the record holds; updateStatus
// sets them.
bool addStatus(StatusInfo* status);
// Inserts a new schema under the next id (written back into the record);
// it starts active and following the general schema.
bool addSchema(SchemaInfo* schema);
// Writes name, period, receiver, remind_day_count, is_active, abilities and
// changer of the status with the record's id; its place (group, type,
// schema, ord) never changes here.
bool updateStatus(const StatusInfo& status);
// Writes only the name of the row with that id: a group's other columns
// mean nothing to an editor and keep their values.
bool updateStatusName(qint64 id, const QString& name);
// Writes name, is_active and use_general of the schema with the record's id.
bool updateSchema(const SchemaInfo& schema);

// Replaces every transition of the schema (of all schemas for -1) with the
// list; each row keeps its own id_schema.
bool saveStatusRelations(const QList<StatusRelationInfo>& relations, qint64 schemaId);
// Sets the flags of each listed transition of the schema.
bool updateRelationFlags(const QList<StatusRelationInfo>& relations, qint64 schemaId);
// Replaces every transition of every schema with plain id_in -> id_out
// pairs of schema 0 without flags.
bool replaceAllRelations(const QMultiMap<qint64, qint64>& relations);

// Deletes the row and every transition that enters or leaves it, in any
// schema.
bool removeStatus(qint64 statusId);
bool removeStatus(qint64 statusId, QSqlDatabase* db);
// Deletes the group's row, its member statuses and every transition that
// touches any of them.
bool removeStatusGroup(qint64 groupId);
// Deletes every status, group and transition of the schema; its schema row
// stays.
bool clearSchema(qint64 schemaId);
bool clearSchema(qint64 schemaId, QSqlDatabase* db);

// Inserts a copy of each record (whose id_schema the caller has set to the
// target) in ascending order of the map's keys, each under the next id and
// ord of the whole table; the copies start active and members follow their
// copied group. On return each entry holds its copy's new id and ord. All or
// nothing.
bool copyStatusesToSchema(QMap<qint64, StatusInfo>* statuses, qint64 schemaId);
// Makes the target schema a copy of the general schema 0: its statuses and
// transitions go, then schema 0's statuses, groups and transitions are copied
// in under new ids. All or nothing; the general schema itself is refused.
bool copyGeneralSchema(qint64 targetSchemaId);

} // namespace StatusMgr
