/*
 * Gathers SQL commands behind a transaction start, along with the caches to reread and the files
 * to delete if they are not stored. Callers fill group(), register what they touch, then end with
 * either store() or discard(), after which group() is null.
 */
#include "Commands/UploadCommands/uploadwrite.h"

#include "DocMgr/docmgr.h"

#include "Cache/documentscache.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"

#include <QFile>

namespace {

const qint64 kTop = -1;

} // namespace

UploadWrite::UploadWrite()
    : m_group(std::make_unique<SqlGroupCommand>())
{
    m_group->addCommand(new SqlTransactionCommand);
}

UploadWrite::~UploadWrite() = default;

void UploadWrite::touchesStatement(qint64 statementId)
{
    const CacheRefresh statement = DocMgr::statementRefresh(statementId);
    m_refresh.statements += statement.statements;
    m_refresh.documents += statement.documents;
}

void UploadWrite::touchesDocument(qint64 docId)
{
    QList<qint64> ids{docId};
    // The ancestors may include the top, -1, which is left out of the refresh.
    for (qint64 id : DocumentsCache::instance()->getAncestors(docId)) {
        if (id != kTop)
            ids << id;
    }
    m_refresh.documents += ids;
    m_refresh.histories += ids;
    m_refresh.acts += ids;
    m_refresh.versions << docId;
}

bool UploadWrite::store()
{
    m_group->addCommand(new SqlCommitCommand);
    // Copied so that the failure callback does not depend on this object; release() hands the
    // group over to the queue.
    const CacheRefresh refresh = m_refresh;
    const QStringList files = m_files;
    return QueuedWrite::run(m_group.release(), [refresh, files] {
        refresh.apply();
        for (const QString& file : files)
            QFile::remove(file);
    });
}

void UploadWrite::discard()
{
    m_group.reset();
    m_refresh.apply();
    for (const QString& file : qAsConst(m_files))
        QFile::remove(file);
}
