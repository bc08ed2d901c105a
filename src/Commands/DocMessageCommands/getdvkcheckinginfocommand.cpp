/*
 * Answers a request for a document's messages together with its DVK checking record. The factory
 * turns the request's doc_id into a command. Its execute() first gives DocMessageRules the chance
 * to turn the request down, then takes the messages from DocMgr and the record from
 * DocumentsCache, and sends both in one reply. While checking is off, the id_to of the local
 * record is filled from the check history, with mayCheck() as the filter.
 */
#include "Commands/DocMessageCommands/getdvkcheckinginfocommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/documentscache.h"
#include "Cache/historycache.h"
#include "Cache/userscache.h"
#include "CmdCreator/docmessagereplies.h"
#include "Commands/DocMessageCommands/docmessagerules.h"
#include "DocMgr/docmgr.h"
#include "records/dvkcheckinginfo.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"
#include "records/userinfo.h"

namespace {


// A former checker who may check still: a live person with right 12 or 13.
bool mayCheck(qint64 userId)
{
    const UserInfo user = UsersCache::instance()->getUser(userId);
    const SessionUserInfo rights = SessionUserInfo::fromUser(user);
    return !user.is_deleted && user.type == UserInfo::TypeUser
           && (rights.hasRight(RightsMask::AssignChecker) || rights.hasRight(RightsMask::DoCheck));
}

} // namespace

GetDvkCheckingInfoCommand::GetDvkCheckingInfoCommand(qint64 docId)
    : m_docId(docId)
{
}

GetDvkCheckingInfoCommand::~GetDvkCheckingInfoCommand() = default;

void GetDvkCheckingInfoCommand::execute()
{
    const SessionUserInfo& session = context().user;
    const QString refusal = DocMessageRules::documentRefusal(m_docId, session);
    if (!refusal.isEmpty()) {
        refuse(refusal);
        return;
    }
    const QList<DocMessageInfo> messages = DocMgr::getDocMessages(m_docId, session);
    DvkCheckingInfo record = DocumentsCache::instance()->getDvkChecking(m_docId);
    if (!record.checking_on) {
        const QList<qint64> candidates = HistoryCache::instance()->getCheckHistoryMap(m_docId);
        // An empty history leaves the id_to that came from the cache, while a history in which
        // nobody passes mayCheck() sends 0.
        if (!candidates.isEmpty()) {
            record.id_to = 0;
            // The walk goes from the back, so the last listed person who qualifies wins: with 5,
            // 8, 9 where 9 is deleted and 8 may check, id_to becomes 8.
            for (auto it = candidates.crbegin(); it != candidates.crend(); ++it) {
                if (mayCheck(*it)) {
                    record.id_to = *it;
                    break;
                }
            }
        }
    }
    emit signalSendCmd(socket, CmdCreator::dvkCheckingInfo(messages, m_docId, record, CacheRecordSources()));
}

// The name this command has always had in the command log.
QString GetDvkCheckingInfoCommand::logName() const
{
    return QStringLiteral("CreateDocDvkCkechingInfoCommand");
}

bool GetDvkCheckingInfoCommand::logsUserId() const
{
    return true;
}

QString GetDocDvkCheckingInfoCmdFactory::name()
{
    return QStringLiteral("command::get_doc_dvk_checking_info");
}

Command* GetDocDvkCheckingInfoCmdFactory::create(const QDomElement& request)
{
    // A missing or non-numeric doc_id becomes 0 here and is left to the document check in
    // execute().
    return new GetDvkCheckingInfoCommand(request.attribute(QStringLiteral("doc_id")).toLongLong());
}

SessionSource GetDocDvkCheckingInfoCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
