#pragma once

#include "Cache/cacherefresh.h"

#include <QStringList>

#include <memory>

class SqlGroupCommand;

// The database writes of one created document or version, collected from
// the document manager and stored as one transaction, so a failure leaves
// no half of them. The upload's thread waits for the outcome (it serves no
// other client meanwhile); when the write fails, or is dropped unrun, the
// caches read again what it touched and the files put in place for it are
// removed.
class UploadWrite
{
public:
    UploadWrite();
    ~UploadWrite();

    SqlGroupCommand* group() { return m_group.get(); }

    // The document and everything above it in the tree, whose cached rows
    // counts, indicators, acts and history the write changes.
    void touchesDocument(qint64 docId);
    // A cumulative statement whose rows the write changes, with the
    // estimates tied to it; called before the rows change.
    void touchesStatement(qint64 statementId);
    // A file that belongs to nothing unless the write is stored.
    void removeOnFailure(const QString& file) { m_files << file; }

    // True once the whole transaction is stored.
    bool store();
    // The write is not queued at all.
    void discard();

private:
    UploadWrite(const UploadWrite&) = delete;
    UploadWrite& operator=(const UploadWrite&) = delete;

    std::unique_ptr<SqlGroupCommand> m_group;
    CacheRefresh m_refresh;
    QStringList m_files;
};
