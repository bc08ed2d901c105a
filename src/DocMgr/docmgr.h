#pragma once

#include "records/cumulstatementinfo.h"
#include "records/docinfo.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class QSqlDatabase;
class SessionUserInfo;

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

// --- Upload and download checks (docmgr_access.cpp) ---
// They decide from the caches and the user's rights and change nothing.

// What getVersionFile answers; the file channel turns the refusals into its
// status frames.
enum VersionFileResult {
    VersionFileFound = 0,
    WrongDocPassword = -1,
    VersionFileMissing = -2,
    DocAccessDenied = -3,
};

// Whether the user may upload a file for the document docId as kind kind:
// an administrator always; a conclusion (kind 11) by the checking rights;
// a file of a document message (kind 19) for a document the user may read,
// or for a message file of a message the user sent or whose document the
// user may read; any other kind with write access to the document.
bool canUpload(qint64 docId, int kind, const SessionUserInfo& user);

// DocAccessDenied unless the user may read the document (of a file kept
// under a document, kind 8, its parent decides). With conclusion, and only
// when docId is a cached conclusion, the conclusion rights decide instead.
int checkReadAccess(qint64 docId, const SessionUserInfo& user, bool conclusion);
// The stored file of a version to send: read access as above, then the
// document's password (not asked of a conclusion), then the version, where
// 0 or less stands for the last one and is replaced by it.
int getVersionFile(qint64 docId, const SessionUserInfo& user, int& version, const QString& password,
                   QString& path, bool conclusion);
// "./storage/<docId>_<version>.ver".
QString versionFilePath(qint64 docId, int version);

// The document's sum as a number; 0 for a document not cached.
double getDocSum(qint64 docId);

} // namespace DocMgr
