/*
 * Guards and stores changes to a cumulative statement. checkStatement sends the refusal itself, so
 * a caller that gets false must not answer again. storeThenAnswer runs the operation, takes the
 * reply text at once and sends it from the callback of the asynchronous store, so the client hears
 * of a change only after it is stored.
 */
#include "Commands/CumulStatementCommands/statementcommand.h"

#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "CmdCreator/cmdcreator.h"
#include "DocMgr/docmgr.h"
#include "SQL/queuedwrite.h"
#include "logging.h"
#include "records/sessionuserinfo.h"

bool StatementCommand::checkStatement(qint64 statementId)
{
    DocumentsCache* cache = DocumentsCache::instance();
    DocInfo statement;
    if (!cache->getDocument(statementId, statement) || statement.type != DocInfo::CumulativeStatement) {
        refuse(CmdCreator::informationError(kNoStatement, true));
        return false;
    }
    const int mask = cache->getPermission(statementId, context().user, false);
    // kNotInTree is compared as a whole value first, so that its bits are never read as rights.
    if (mask == PermissionsMgr::kNotInTree || (mask & PermissionsMgr::Write) == 0) {
        refuse(CmdCreator::accessDenied(statementId, mask, statement.parent_perm));
        return false;
    }
    return true;
}

StatementCommand::Rows StatementCommand::shownColumns(qint64 statementId)
{
    Rows rows;
    DocumentsCache::instance()->getCumulativeStatementColumns(statementId, rows, false);
    return rows;
}

void StatementCommand::storeThenAnswer(qint64 statementId, const std::function<void(SqlGroupCommand*)>& operation,
                                       const std::function<QString()>& reply)
{
    // Read before the operation: the estimates it unties come back too.
    CacheRefresh refresh = DocMgr::statementRefresh(statementId);
    QueuedWrite::Unit unit(nullptr);
    operation(unit.group());
    // Read again for estimates the operation has just tied in. With 5 and 7 before and 7 and 9
    // after, the refresh covers 5, 7 and 9.
    const CacheRefresh after = DocMgr::statementRefresh(statementId);
    for (qint64 id : after.documents) {
        if (!refresh.documents.contains(id))
            refresh.documents << id;
    }
    const QString text = reply();
    // Called before the store starts, because the callback still uses this command; both outcomes
    // end in finished().
    finishLater();
    unit.finishAsync(
        this,
        [this, text, statementId](QueuedWrite::Outcome outcome) {
            if (outcome == QueuedWrite::Outcome::Stored) {
                if (!text.isEmpty())
                    emit signalSendCmd(socket, text);
            } else {
                LOG_ERR << DB_ERR << "statement rows not stored:" << statementId;
                refuse(CmdCreator::informationError(kNotStored, true));
            }
            emit finished();
        },
        refresh.handler());
}
