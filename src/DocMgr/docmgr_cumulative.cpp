// The document manager: the rows of cumulative statements.
#include "DocMgr/docmgr.h"

#include "Cache/cacherefresh.h"
#include "Cache/documentscache.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"

namespace DocMgr {

bool removeCumulativeStatement(qint64 docId, SqlGroupCommand* group)
{
    DocumentsCache* cache = DocumentsCache::instance();
    DocInfo statement;
    {
        DocumentsCache::DataLock lock;
        if (!cache->getDocumentNoLock(docId, statement) || statement.type != DocInfo::CumulativeStatement)
            return true;
    }
    DocumentsCache::RowList rows;
    cache->getCumulativeStatementColumns(docId, rows, true);
    QueuedWrite::Unit unit(group);
    unit.add(new SqlExecCommand(QStringLiteral("DELETE FROM cumulative_statements WHERE smet_id=%1").arg(docId)));
    unit.add(new SqlUpdateCommand(QStringLiteral("documents"), QStringLiteral("cumul_statement_id"), 0,
                                  QStringLiteral("cumul_statement_id=%1").arg(docId)));
    cache->removeCumulativeStatement(docId);

    // A failed write leaves the estimates tied to the statement in the file.
    CacheRefresh refresh;
    for (const auto& row : qAsConst(rows))
        refresh.documents << row->doc_id;
    return unit.finish(refresh.handler());
}

} // namespace DocMgr
