/*
 * Turns a finished upload into the first version of a new conclusion. The factory reads the
 * request into a ConclusionInfo and pairs it with the upload's path. execute() then checks the
 * rights, gathers the conclusion, its file and a history event in one UploadWrite, and stores
 * that. Mails and the answer follow a successful store, so nobody hears of a conclusion that was
 * not written.
 */
#include "Commands/ConclusionCommands/createconclusioncommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "CmdCreator/checkingreplies.h"
#include "CmdCreator/cmdcreator.h"
#include "Commands/ConclusionCommands/conclusionanswers.h"
#include "Commands/ConclusionCommands/conclusionrequest.h"
#include "Commands/UploadCommands/uploadedfile.h"
#include "Commands/UploadCommands/uploadwrite.h"
#include "DocMgr/docmgr.h"
#include "Notifications/Letters/mailletters.h"

#include <QDateTime>

CreateConclusionCommand::CreateConclusionCommand(const ConclusionInfo& conclusion, const QString& filePath)
    : m_conclusion(conclusion)
    , m_filePath(filePath)
{
}

void CreateConclusionCommand::execute()
{
    UploadedFile upload(m_filePath);
    const SessionUserInfo& user = context().user;
    // A conclusion hangs under an item its author can see and is made by
    // the checking rights on that item, whatever document the upload was
    // opened on; the upload of one for an unknown or hidden item goes.
    if (!DocMgr::canRead(m_conclusion.parent_id, user)
        || !DocMgr::canUpload(m_conclusion.parent_id, DocInfo::Conclusion, user)) {
        DocInfo parent;
        const bool known = DocumentsCache::instance()->getDocument(m_conclusion.parent_id, parent);
        // A mask is looked up just for a cached parent; for an unknown one the refusal carries
        // kNotInTree in its place.
        const int mask = known ? DocumentsCache::instance()->getPermission(m_conclusion.parent_id, user, false)
                               : PermissionsMgr::kNotInTree;
        refuse(ConclusionAnswers::accessDenied(m_conclusion.parent_id, mask));
        return;
    }

    const QDateTime now = QDateTime::currentDateTime();
    // The author and the date are set here, over whatever the request brought.
    m_conclusion.owner = user.id;
    m_conclusion.date = now;

    UploadWrite write;
    if (!DocMgr::createConclusion(m_conclusion, upload.path(), write.group())) {
        write.discard();
        refuse(CmdCreator::informationError(ConclusionAnswers::kNotStored, true));
        return;
    }
    // From here an early return must no longer remove the upload, because its file now belongs to
    // the conclusion. The next line hands the clean-up to the write, under the path of version 1.
    upload.keep();
    write.removeOnFailure(DocMgr::versionFilePath(m_conclusion.id, 1));
    write.touchesDocument(m_conclusion.parent_id);

    HistoryEntry event;
    event.user_id = user.id;
    event.date = now.toString(QStringLiteral("yyyyMMddhhmmss"));
    event.type = HistoryTypes::ConclusionCreated;
    event.params << m_conclusion.name;
    DocMgr::addHistory(m_conclusion.parent_id, event, write.group());

    if (!write.store()) {
        // A failed store also takes the new id out of the cache, which would otherwise list a
        // conclusion the database does not have.
        DocumentsCache::instance()->removeConclusions({m_conclusion.id});
        refuse(CmdCreator::informationError(ConclusionAnswers::kNotStored, true));
        return;
    }
    MailUtils::sendConclusionReconcileMails(m_conclusion, m_conclusion.reconcilements, user.id);
    emit signalSendCmd(socket, CmdCreator::createConclusion(m_conclusion, CacheRecordSources()));
}

QString CreateConclusionCmdFactory::name()
{
    return QStringLiteral("command::create_conclusion");
}

Command* CreateConclusionCmdFactory::create(const QDomElement& request, const QString& filePath)
{
    return new CreateConclusionCommand(ConclusionRequest::readCreate(request), filePath);
}

// The upload's own session, bound to its connection.
SessionSource CreateConclusionCmdFactory::sessionSource() const
{
    return SessionSource::Connection;
}
