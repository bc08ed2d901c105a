#include "Commands/EditCommands/replacedoccommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/cacherefresh.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/documentreplies.h"
#include "Commands/EditCommands/editcommon.h"
#include "DocMgr/docmgr.h"
#include "DocMgr/treehold.h"
#include "Notifications/newscontroller.h"
#include "Notifications/newsinfo.h"
#include "logging.h"

#include <QDomElement>
#include <QMutex>

namespace {

const int kTargetInside = 7;
const qint64 kTop = -1;
// The news action of a move.
const int kMovedNews = 13;

// Moves come on the command channel's thread and on the threads of the file
// channel's connections. The test that the target does not lie inside the
// moved document and the change of its parent are one step: two crossed
// moves would otherwise each pass the test and together leave a cycle
// outside the tree.
QMutex& movesMutex()
{
    static QMutex mutex;
    return mutex;
}

QString folderPath(qint64 id, const SessionUserInfo& user)
{
    QString path = user.root;
    DocumentsCache::instance()->getPath(id, path, true);
    return path;
}

bool isAttachment(const DocInfo& doc)
{
    return doc.type == DocInfo::BareFolder || doc.type == DocInfo::AttachmentHolder;
}

// The row counts leave the old chain and reach the new one; a document and
// an attachment bring none.
bool carriesRows(const DocInfo& doc)
{
    return doc.type != DocInfo::Document && doc.type != DocInfo::BareFolder;
}

} // namespace

ReplaceDocCommand::ReplaceDocCommand(qint64 docId, qint64 newParentId)
    : m_docId(docId)
    , m_newParentId(newParentId)
{
}

void ReplaceDocCommand::execute()
{
    const QMutexLocker moving(&movesMutex());
    DocumentsCache* cache = DocumentsCache::instance();
    const SessionUserInfo& user = context().user;
    // The document and the target are held until the move is queued: a
    // deletion on another thread takes neither in between.
    TreeHold hold;
    if (!hold.hold(m_docId) || !cache->getDocument(m_docId, m_doc)) {
        refuse(EditCommon::notStored());
        return;
    }
    const int mask = cache->getPermission(m_docId, user, false);
    if (!EditCommon::grants(mask, PermissionsMgr::Full)) {
        refuse(CmdCreator::accessDenied(m_docId, mask, m_doc.parent_perm));
        return;
    }
    if (m_newParentId != kTop && PermissionsMgr::instance()->isAncestor(m_docId, m_newParentId)) {
        refuse(CmdCreator::informationError(kTargetInside, true));
        return;
    }
    // Moving into a folder puts something there: the target's write bit
    // (the root mask for the top) decides, as it does for a new document.
    DocInfo target;
    cache->getDocument(m_newParentId, target);
    const int targetMask =
        hold.hold(m_newParentId) ? cache->getPermission(m_newParentId, user, false) : PermissionsMgr::kNotInTree;
    if (!EditCommon::grants(targetMask, PermissionsMgr::Write)) {
        refuse(CmdCreator::accessDenied(m_newParentId, targetMask, target.parent_perm));
        return;
    }

    m_oldParentId = m_doc.parent_id;
    m_oldPath = folderPath(m_oldParentId, user);
    const QString newPath = folderPath(m_newParentId, user);
    LOG_DBG_DATED << "user " << user.id << " has moved doc:" << m_doc.name << ", id:" << m_docId
                  << ", new path:" << newPath << ", old path:" << m_oldPath;

    QueuedWrite::Unit unit(nullptr);
    m_oldAncestors = cache->getAncestors(m_docId);
    QList<qint64> newAncestors{m_newParentId};
    newAncestors += cache->getAncestors(m_newParentId);
    if (carriesRows(m_doc)) {
        DocMgr::addRowsToDocuments(m_oldAncestors, -m_doc.rows, unit.group());
        DocMgr::addRowsToDocuments(newAncestors, m_doc.rows, unit.group());
    }
    if (isAttachment(m_doc)) {
        DocMgr::moveDocument(m_docId, m_newParentId, m_oldPath, newPath, user.id, unit.group());
    } else {
        DocMgr::setParent(m_docId, m_newParentId, unit.group());
        DocMgr::updateActsInfo(m_oldParentId, unit.group());
        DocMgr::updateActsInfo(m_newParentId, unit.group());
        DocMgr::updateSmetaIndicators(m_oldParentId, unit.group());
        DocMgr::updateSmetaIndicators(m_newParentId, unit.group());
    }

    CacheRefresh refresh;
    refresh.documents << m_docId << m_oldAncestors << newAncestors;
    refresh.acts << m_oldAncestors << newAncestors;
    finishLater();
    unit.finishAsync(this, [this](QueuedWrite::Outcome outcome) { stored(outcome); }, refresh.handler());
}

// The news are linked to every folder above the old place and the answer
// carries the new path: at the bottom of a deep chain both take long, so
// they are made on a worker, whole whatever becomes of the connection.
void ReplaceDocCommand::stored(QueuedWrite::Outcome outcome)
{
    if (outcome != QueuedWrite::Outcome::Stored) {
        LOG_ERR << DB_ERR << "move not stored:" << m_docId << "to" << m_newParentId;
        refuse(EditCommon::notStored());
        emit finished();
        return;
    }
    DocInfo moved = m_doc;
    moved.parent_id = m_newParentId;
    const QString oldPath = m_oldPath;
    const QList<qint64> oldAncestors = m_oldAncestors;
    const SessionUserInfo user = context().user;
    finishOffThread<QString>(
        OffThread::Change,
        [moved, oldPath, oldAncestors, user] { return announced(moved, oldPath, oldAncestors, user); },
        [this](const QString& reply) { emit signalSendCmd(socket, reply); });
}

QString ReplaceDocCommand::announced(DocInfo moved, const QString& oldPath, const QList<qint64>& oldAncestors,
                                     const SessionUserInfo& user)
{
    DocumentsCache* cache = DocumentsCache::instance();
    NewsInfo news;
    news.id = moved.id;
    news.id_user = user.id;
    news.action = kMovedNews;
    news.date = EditCommon::nowStamp();
    news.params = oldPath + moved.name;
    NewsController::instance()->addNews(news, oldAncestors);

    moved.access = qint8(EditCommon::clientMask(cache->getPermission(moved.id, user, false)));
    moved.path = EditCommon::userPath(moved.id, user);
    if (moved.type == DocInfo::Link) {
        const qint64 sourceId = cache->getLinkSource(moved.id);
        auto* source = new DocInfo;
        cache->getDocument(sourceId, *source);
        source->access = qint8(cache->getPermission(sourceId, user, false));
        source->path = EditCommon::userPath(sourceId, user);
        moved.src_info.reset(source);
    }
    return CmdCreator::createDoc(moved, 0, CacheRecordSources());
}

QString ReplaceDocCmdFactory::name()
{
    return QStringLiteral("command::replace_doc");
}

Command* ReplaceDocCmdFactory::create(const QDomElement& request)
{
    return new ReplaceDocCommand(request.attribute(QStringLiteral("id")).toLongLong(),
                                 request.attribute(QStringLiteral("parent_id")).toLongLong());
}

SessionSource ReplaceDocCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
