#pragma once

#include "records/cumulstatementinfo.h"
#include "records/docinfo.h"

#include <QList>
#include <QSharedPointer>

class QSqlDatabase;

// The document manager: how the document tree is read from and written to
// the storage database. Free functions, grouped below by what they serve.
namespace DocMgr {

// --- Loading documents for the documents cache ---

// Every document but conclusions (kind 11) and message files (kind 19),
// read in pages of 100000 rows in id order. A building (30) or plan (5)
// comes once per row of its data table, after the other documents; running
// approvals are marked. *ok (when given) is false when a read failed; the
// list then holds what was read before.
QList<DocInfo> loadAllDocuments(QSqlDatabase* db, bool* ok = nullptr);
// Marks the documents of the list that have doc_agree_check rows: in an
// approval, with the stage and starter of the last row read.
void applyAgreementChecks(QSqlDatabase* db, QList<DocInfo>& documents, bool* ok = nullptr);

// --- Cumulative-statement rows ---

// Whether the list holds a row with the same key as row (statement,
// estimate, version, type and project item with its version).
bool containsSameCumulRow(const QList<QSharedPointer<CumulStatementInfo>>& rows, const CumulStatementInfo& row);

} // namespace DocMgr
