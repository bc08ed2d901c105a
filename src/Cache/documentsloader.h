#pragma once

#include "records/cumulstatementinfo.h"
#include "records/docinfo.h"

#include <QHash>
#include <QList>
#include <QMultiMap>
#include <QSharedPointer>

class QSqlDatabase;
class UserInfo;

// The reads the documents cache is filled and refreshed from. They belong to
// the document manager's namespace but sit with the caches, which call them.
namespace DocMgr {

// --- Loading documents for the documents cache ---

// Every document but conclusions (kind 11) and message files (kind 19),
// read in pages of 100000 rows in id order. A building (30) or plan (5)
// comes once per row of its data table, after the other documents; running
// approvals are marked (in an approval, with the stage and starter of the
// last doc_agree_check row). *ok (when given) is false when a read failed;
// the list then holds what was read before.
QList<DocInfo> loadAllDocuments(QSqlDatabase* db, bool* ok = nullptr);
// The same straight into the cache's table by id, where of the rows of one
// building or plan the last one stays. children (when given) takes the
// parent id and id of every row read, in id order, so that the tree index
// needs no read of its own. Both are filled on a thread of their own while
// the rows are read, and are complete (and that thread gone) when the call
// returns. False when a read failed.
bool loadAllDocuments(QSqlDatabase* db, QHash<qint64, DocInfo>& documents,
                      QMultiMap<qint64, qint64>* children = nullptr);
// One document as the full load reads it, without attribute values. *found
// is false (and the record a default one) when the load would leave it out:
// no such row, a conclusion, a message file, a building or plan without its
// data row. *ok is false when a read failed.
DocInfo loadDocument(QSqlDatabase* db, qint64 id, bool* found, bool* ok);

// --- Cumulative-statement rows ---

// Whether the list holds a row with the same key as row (statement,
// estimate, version, type and project item with its version).
bool containsSameCumulRow(const QList<QSharedPointer<CumulStatementInfo>>& rows, const CumulStatementInfo& row);

// --- Documents waiting for a check ---

// The documents waiting for the user as checker (also as the group's, with
// right 12) or as responsible person.
QList<qint64> selectDocsOnCheck(const UserInfo& user);
// With right 12: the documents waiting for the check of the user's group or
// one of its members.
QList<qint64> selectDocsOnGroupCheck(const UserInfo& user);

} // namespace DocMgr
