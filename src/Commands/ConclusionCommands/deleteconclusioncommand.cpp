/*
 * Deletes a list of conclusions in one transaction and answers when its outcome is known.
 * execute() first walks the ids through the cache, checking ownership and collecting names, and
 * builds the SQL group after the whole list has passed. The completion then removes the files,
 * answers or refuses, and ends the command.
 */
#include "Commands/ConclusionCommands/deleteconclusioncommand.h"

#include "Cache/cacherefresh.h"
#include "Cache/documentscache.h"
#include "CmdCreator/checkingreplies.h"
#include "CmdCreator/cmdcreator.h"
#include "Commands/ConclusionCommands/conclusionanswers.h"
#include "Commands/ConclusionCommands/conclusionrequest.h"
#include "DocMgr/docmgr.h"
#include "SQL/sqlcommand.h"
#include "records/requestlist.h"
#include "records/rightsmask.h"
#include "utils.h"

#include <QDateTime>
#include <QFile>
#include <QMap>

DeleteConclusionCommand::DeleteConclusionCommand(const QList<qint64>& ids)
    : m_ids(ids)
{
}

void DeleteConclusionCommand::execute()
{
    const SessionUserInfo& user = context().user;
    DocumentsCache* cache = DocumentsCache::instance();
    const bool managesAll = user.hasRight(RightsMask::ManageConclusionsAlways) || user.hasRight(RightsMask::Admin);

    qint64 parentId = 0;
    bool parentFixed = false;
    // The deletion's events by conclusion id: a repeated id keeps one, and
    // they are written in ascending id.
    QMap<qint64, QString> names;
    // The walk starts at the end of the list, so parentId comes from the last listed id the cache
    // holds: for 5;7;9 with 9 unknown it is the parent of 7. The refusal and the history events
    // both use it.
    for (int i = m_ids.size() - 1; i >= 0; --i) {
        ConclusionInfo conclusion;
        if (!cache->getConclusion(m_ids.at(i), conclusion))
            continue;
        if (!parentFixed) {
            parentId = conclusion.parent_id;
            parentFixed = true;
        }
        if (!managesAll && conclusion.owner != user.id) {
            refuse(ConclusionAnswers::accessDenied(parentId, 0));
            return;
        }
        names.insert(conclusion.id, conclusion.name);
    }
    const QString answer = CmdCreator::deleteConclusion(m_ids);
    // With nothing to delete there is no write to wait for: the ids are echoed at once and
    // finishLater() is not reached.
    if (names.isEmpty()) {
        emit signalSendCmd(socket, answer);
        return;
    }

    auto* group = new SqlGroupCommand;
    group->addCommand(new SqlTransactionCommand);
    QStringList files;
    // Fills files with the paths to remove; they are kept until the write's outcome is known.
    DocMgr::deleteConclusions(names.keys(), group, &files);
    const QString date = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        HistoryEntry event;
        event.user_id = user.id;
        event.date = date;
        event.type = HistoryTypes::ConclusionDeleted;
        event.params << it.value();
        DocMgr::addHistory(parentId, event, group);
    }
    group->addCommand(new SqlCommitCommand);

    CacheRefresh refresh;
    refresh.conclusions = names.keys();
    refresh.histories << parentId;
    // Called before the write is queued, because the completion is what emits finished().
    finishLater();
    QueuedWrite::runAsync(
        group, this,
        [this, answer, files](QueuedWrite::Outcome outcome) {
            if (outcome == QueuedWrite::Outcome::Stored) {
                // The files go after the commit, since a failed transaction leaves rows that still
                // refer to them.
                Utils::removeFiles(files);
                emit signalSendCmd(socket, answer);
            } else {
                refuse(CmdCreator::informationError(ConclusionAnswers::kNotStored, true));
            }
            emit finished();
        },
        refresh.handler());
}

QString DeleteConclusionCmdFactory::name()
{
    return QStringLiteral("command::delete_conclusion");
}

Command* DeleteConclusionCmdFactory::create(const QDomElement& request)
{
    const QString ids = request.attribute(QStringLiteral("ids"));
    // An oversized id list is turned away before it is split.
    if (!RequestList::piecesWithin(ids, QStringLiteral(";")))
        return createRefused();
    return new DeleteConclusionCommand(Utils::splitToLongLongList(ids, QStringLiteral(";")));
}

Command* DeleteConclusionCmdFactory::createRefused()
{
    return ConclusionRequest::refusedRequest(DeleteConclusionCommand::staticMetaObject);
}

SessionSource DeleteConclusionCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
