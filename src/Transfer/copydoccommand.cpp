#include "copydoccommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/cacherefresh.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/documentreplies.h"
#include "Commands/command.h"
#include "DocMgr/copyrecord.h"
#include "DocMgr/docmgr.h"
#include "DocMgr/treehold.h"
#include "Notifications/newscontroller.h"
#include "SQL/queuedwrite.h"
#include "Transfer/doctreecopier.h"
#include "logging.h"
#include "records/rightsmask.h"
#include "sessions/sessionregistry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QThread>

#include <memory>

namespace {

const QString kCopySuffix = QStringLiteral(" (копия)");
// The "information::error" codes of the copy.
const int kErrorWriteFailed = 4;
const int kErrorTargetInsideSource = 8;
// The news of a new document.
const int kNewsAction = 1;
const QString kNewsParams = QStringLiteral("1");

// The kinds whose rows the copy adds to the folders above it; a link does it
// as it is made.
bool addsRowsAbove(int kind)
{
    return kind != DocInfo::Document && kind != DocInfo::BareFolder && kind != DocInfo::Link;
}

} // namespace

FileCopier::FileCopier(QIODevice* socket, QObject* parent)
    : AbstractFileTransferCommand(socket, parent)
{
}

FileCopier::~FileCopier() = default;

void FileCopier::execute(QDataStream& opening)
{
    opening >> m_sourceId >> m_version >> m_targetId;
    if (opening.status() != QDataStream::Ok || !readText(opening, m_name) || !readText(opening, m_sessionId)) {
        closeConnection("malformed copy request");
        return;
    }
    runCopy();
}

QString FileCopier::nameBesideSource(const QString& name, const QStringList& siblingNames)
{
    QString copyName = name + kCopySuffix;
    while (siblingNames.contains(copyName))
        copyName += kCopySuffix;
    return copyName;
}

void FileCopier::runCopy()
{
    Command::writeCommandLog(QStringLiteral("CopyDocCommand start"));
    // The copy runs to its end and is answered: its connection is not
    // taken for a newcomer meanwhile.
    setBusy(true);
    const auto copied = qScopeGuard([this] { setBusy(false); });
    QElapsedTimer timer;
    timer.start();

    // Looked up without marking the session active, as the search does.
    m_session = SessionRegistry::instance()->getSession(m_sessionId);
    DocumentsCache* cache = DocumentsCache::instance();
    DocInfo target;
    const bool targetCached = cache->getDocument(m_targetId, target);
    if (!m_session.isValid() || (m_targetId != DocumentsCache::TopFolder && !targetCached)) {
        answer(CmdCreator::accessDenied(m_targetId, PermissionsMgr::kNotInTree, target.parent_perm));
        return;
    }
    chargeRepliesTo(m_session.id);
    // Past the user's cap, each of his places busy: refused before it
    // holds anything, as a copy that could not be made.
    if (!provenFor(m_session.id)) {
        answer(CmdCreator::informationError(kErrorWriteFailed, true));
        return;
    }
    // The top of the tree answers with the root's mask.
    const int targetAccess = cache->getPermission(m_targetId, m_session, false);
    if (targetAccess == PermissionsMgr::kNotInTree || (targetAccess & PermissionsMgr::Write) == 0) {
        answer(CmdCreator::accessDenied(m_targetId, targetAccess, target.parent_perm));
        return;
    }

    ExpandedDocInfo source;
    if (!cache->getDocument(m_sourceId, source)) {
        answer(CmdCreator::deleteDoc({m_sourceId}));
        return;
    }
    int sourceAccess = 0;
    if (!maySeeSource(source, &sourceAccess)) {
        answer(CmdCreator::accessDenied(m_sourceId, sourceAccess, source.parent_perm));
        return;
    }
    if (PermissionsMgr::instance()->isAncestor(m_sourceId, m_targetId)) {
        answer(CmdCreator::informationError(kErrorTargetInsideSource, true));
        return;
    }

    if (source.parent_id == m_targetId) {
        const QString first = source.name + kCopySuffix;
        source.name = nameBesideSource(source.name, cache->getSiblingNamesWithPrefix(m_targetId, first));
    } else if (!m_name.isEmpty()) {
        source.name = m_name;
    }

    // Held until the copy is stored: a deletion of the target is refused
    // meanwhile, one of anything copied waits for it; one that came first
    // has taken them, or is taking them, and the copy is answered as if
    // they had never been.
    TreeHold hold;
    if (!hold.hold(m_targetId)) {
        answer(CmdCreator::accessDenied(m_targetId, PermissionsMgr::kNotInTree, target.parent_perm));
        return;
    }
    if (!hold.hold(m_sourceId, m_version > 0 ? TreeHold::ReadDocument : TreeHold::ReadSubtree)) {
        answer(CmdCreator::deleteDoc({m_sourceId}));
        return;
    }

    // A change is made whole: the copy runs to its end whatever becomes of
    // the client, which is only not answered when it has gone. Only the
    // service stop ends it early (interrupting the connection's thread), so
    // that the stop keeps its bound.
    QueuedWrite::Unit unit(nullptr);
    // Shared with the undo, which may run on a pool thread after the
    // command is gone.
    const auto record = std::make_shared<CopyRecord>();
    DocTreeCopier copier(m_session, unit.group(), hold, *record,
                         [] { return QThread::currentThread()->isInterruptionRequested(); });
    const DocTreeCopier::Result result = copier.copyDocument(source, m_targetId, m_version);
    const QList<qint64> created = copier.createdIds();
    if (!created.isEmpty() && m_version <= 0 && addsRowsAbove(source.type) && source.rows != 0)
        DocMgr::addRowsToDocuments(cache->getAncestors(source.id), source.rows, unit.group());

    CacheRefresh refresh;
    refresh.documents = created + cache->getAncestors(created.isEmpty() ? m_targetId : created.first());
    refresh.versions = created;
    refresh.histories = created;
    refresh.acts = refresh.documents;
    const auto undo = [refresh, created, record] {
        // Without their rows the copied files belong to nothing.
        const QStringList files = DocMgr::getVersionFilePaths(created);
        refresh.apply();
        bool removed = true;
        for (const QString& file : qAsConst(files))
            removed = (QFile::remove(file) || !QFile::exists(file)) && removed;
        // A file left is the next start's to remove.
        if (removed)
            record->settle();
    };
    // A copy stopped part way is not stored: its writes are dropped unqueued
    // with the unit, and the caches and files are brought back as after a
    // failed write.
    // One whose version file could not be put in place is not stored
    // either: a document without its version is no copy.
    if (result != DocTreeCopier::Copied) {
        if (result == DocTreeCopier::Stopped)
            LOG_ERR << "copy of" << m_sourceId << "stopped by the service stop and undone:" << created.size()
                    << "documents";
        undo();
        answer(CmdCreator::informationError(kErrorWriteFailed, true));
        return;
    }
    const bool stored = unit.finish(undo);
    if (stored)
        record->settle();

    if (!stored) {
        answer(CmdCreator::informationError(kErrorWriteFailed, true));
        return;
    }

    NewsInfo news;
    news.id = source.id;
    news.id_user = m_session.id;
    news.action = kNewsAction;
    news.date = source.date;
    news.params = kNewsParams;
    NewsController::instance()->addNews(news, {});

    answer(createdAnswer(source.id));
    Command::writeCommandLog(QStringLiteral("CopyDocCommand done\t%1").arg(timer.elapsed()));
}

bool FileCopier::maySeeSource(const DocInfo& source, int* perms) const
{
    // An attachment has no permissions of its own: its document's count.
    const qint64 judged = source.type == DocInfo::BareFolder ? source.parent_id : source.id;
    const int access = PermissionsMgr::instance()->getPermission(judged, m_session);
    *perms = access;
    if (access == PermissionsMgr::kNotInTree)
        return false;
    if (access != 0)
        return true;

    // Without a permission the user may still copy what waits for him.
    const StatusInfo status = StatusesCache::instance()->getStatus(source.status);
    if (source.responsible_id != 0 && status.receiver == StatusInfo::Responsible
        && source.responsible_id == m_session.id)
        return true;
    if (source.checker_id != 0 && status.receiver == StatusInfo::Checker && source.checker_id == m_session.id)
        return true;
    const UserInfo user = UsersCache::instance()->getUser(m_session.id);
    return source.checker_id != 0 && source.checker_id == user.parent_id
           && m_session.hasRight(RightsMask::AssignChecker);
}

QString FileCopier::createdAnswer(qint64 newId) const
{
    DocumentsCache* cache = DocumentsCache::instance();
    QList<DocInfo> records{DocInfo()};
    DocInfo& record = records.first();
    cache->getDocument(newId, record);
    record.access = qint8(cache->getPermission(newId, m_session, false));
    record.path = DocTreeCopier::pathForUser(newId, m_session);
    if (record.type == DocInfo::Link) {
        auto linked = std::make_unique<DocInfo>();
        const qint64 sourceId = cache->getLinkSource(newId);
        cache->getDocument(sourceId, *linked);
        linked->access = qint8(cache->getPermission(sourceId, m_session, false));
        linked->path = DocTreeCopier::pathForUser(sourceId, m_session);
        record.src_info = std::move(linked);
    }
    cache->addAttrTexts(records, m_session);
    return CmdCreator::createDoc(records.first(), 0, CacheRecordSources());
}

void FileCopier::answer(const QString& text)
{
    if (!m_disconnected && socket->isOpen())
        sendTextData(socket, text);
}

void FileCopier::readData()
{
}

void FileCopier::slotDisconnected()
{
    m_disconnected = true;
    emit transferFinished();
}
