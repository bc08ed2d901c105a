#include "Commands/EditCommands/deletedoccommand.h"

#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/userscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/documentreplies.h"
#include "Commands/EditCommands/editcommon.h"
#include "DocMgr/docmgr.h"
#include "DocMgr/treehold.h"
#include "Notifications/Letters/mailletters.h"
#include "Notifications/newscontroller.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "cp1251text.h"
#include "logging.h"
#include "records/docinfo.h"
#include "records/requestlist.h"
#include "records/sessionuserinfo.h"
#include "serversettings.h"
#include "utils.h"

#include <QDomElement>
#include <QSet>
#include <QSharedPointer>

namespace {

const int kLinkNotControlled = 9;
// The news action of a deletion.
const int kDeletedNews = 12;
// Subscribed to changes or to checking.
const int kAnySubscription = 3;
// How often a check is made again because the tree changed under it before
// the request is given up as not stored.
const int kMostChecks = 3;

bool isAttachment(const DocInfo& doc)
{
    return doc.type == DocInfo::BareFolder || doc.type == DocInfo::AttachmentHolder;
}

void appendOnce(QList<qint64>& list, qint64 id)
{
    if (id != 0 && !list.contains(id))
        list << id;
}

// Every id a deletion of ids would take as the tree stands: each document
// with its sub-tree, and the links into the sub-trees that are not
// attachments. Equal sets before and after a check mean that nothing the
// check passed over came or went meanwhile.
QSet<qint64> footprint(const QList<qint64>& ids)
{
    DocumentsCache* cache = DocumentsCache::instance();
    QSet<qint64> taken;
    QSet<qint64> linked;
    for (qint64 id : ids) {
        DocInfo doc;
        if (!cache->getDocument(id, doc))
            continue;
        const QList<qint64> below = cache->getSubtreeIds(id);
        // Tens of thousands below one folder: the sets grow once, not step
        // by step.
        QSet<qint64>& sources = isAttachment(doc) ? taken : linked;
        sources.reserve(sources.size() + below.size() + 1);
        sources.insert(id);
        for (qint64 item : below)
            sources.insert(item);
    }
    if (taken.isEmpty())
        taken = linked;
    else
        taken.unite(linked);
    const QMultiHash<qint64, qint64> links = cache->getLinksOfDocuments(linked);
    for (qint64 link : links)
        taken.insert(link);
    return taken;
}

} // namespace

struct DeleteDocCommand::Checked
{
    // Checks the requested ids one after another, up to the first that is
    // refused. Reads the caches only; any thread.
    Checked(const QList<qint64>& ids, const SessionUserInfo& user);

    QSet<qint64> footprint;
    QList<AccessMonitoringMgr::Event> journal;
    // The answer of a refused request; empty when every id passed.
    QString refusal;
    QList<QSharedPointer<DocInfo>> attachments;
    QList<qint64> treeIds;
    // The news of the deleted documents and links, and those of what lies
    // below them.
    QList<qint64> newsRemoved;
    QList<qint64> newsRemovedBelow;
    QList<NewsInfo> news;
    QList<Letter> letters;
    DocMgr::DeletionReads reads;
    // The answer once the deletion is stored.
    QByteArray reply;

private:
    bool collect(qint64 id);
    bool collectAttachment(const DocInfo& doc);
    bool collectTree(const DocInfo& doc);
    // Who is told of the document's deletion.
    QList<qint64> recipients(const DocInfo& doc) const;

    const SessionUserInfo m_user;
};

DeleteDocCommand::Checked::Checked(const QList<qint64>& ids, const SessionUserInfo& user)
    : footprint(::footprint(ids))
    , m_user(user)
{
    for (qint64 id : ids) {
        if (!collect(id))
            return;
    }
    QList<qint64> deleted = treeIds;
    for (const QSharedPointer<DocInfo>& attachment : qAsConst(attachments))
        deleted << attachment->id;
    reads = DocMgr::readForDeletion(deleted);
    reply = Cp1251::fromUnicode(CmdCreator::deleteDoc(treeIds));
}

bool DeleteDocCommand::Checked::collect(qint64 id)
{
    DocInfo doc;
    if (!DocumentsCache::instance()->getDocument(id, doc)) {
        refusal = CmdCreator::deleteDoc({id});
        return false;
    }
    doc.path = EditCommon::userPath(id, m_user);

    AccessMonitoringMgr::Event entry{
        doc.type == DocInfo::Folder ? AccessEventType::DeleteFolder : AccessEventType::DeleteDoc, {}};
    entry.record.full_name = doc.path;
    entry.record.add_info = AccessMonitoringMgr::makeDocParams(id, doc.type, QString());
    journal << entry;

    return isAttachment(doc) ? collectAttachment(doc) : collectTree(doc);
}

bool DeleteDocCommand::Checked::collectAttachment(const DocInfo& doc)
{
    DocumentsCache* cache = DocumentsCache::instance();
    // An attachment goes with the permission of the document it belongs to.
    const int mask = cache->getPermission(doc.parent_id, m_user, false);
    if (!EditCommon::grants(mask, PermissionsMgr::Write)) {
        refusal = CmdCreator::accessDenied(doc.id, mask, doc.parent_perm);
        return false;
    }
    QList<DocInfo> below;
    cache->collectChildren(doc.id, below, true);
    QList<qint64> ids;
    for (DocInfo& child : below) {
        DocInfo current;
        if (!cache->getDocument(child.id, current)) {
            refusal = CmdCreator::deleteDoc({child.id});
            return false;
        }
        if (child.type == DocInfo::BareFolder) {
            child.path = EditCommon::userPath(child.id, m_user);
            attachments << QSharedPointer<DocInfo>::create(child);
        }
        ids << child.id;
    }
    attachments << QSharedPointer<DocInfo>::create(doc);
    ids << doc.id;
    treeIds += ids;
    return true;
}

bool DeleteDocCommand::Checked::collectTree(const DocInfo& doc)
{
    DocumentsCache* cache = DocumentsCache::instance();
    PermissionsMgr* permissions = PermissionsMgr::instance();
    const bool locked = permissions->checkSubtreeAccess(doc.id, m_user);
    const int mask = cache->getPermission(doc.id, m_user, false);
    if (locked || !EditCommon::grants(mask, PermissionsMgr::Full)) {
        refusal = CmdCreator::accessDenied(doc.id, mask, doc.parent_perm);
        return false;
    }
    // One walk down: a check of each descendant from the top would make a
    // deep chain cost its depth squared.
    QList<qint64> descendants;
    QSet<qint64> sources{doc.id};
    for (const PermissionsMgr::SubtreeAccess& below : permissions->getSubtreeAccess(doc.id, m_user)) {
        if (below.locked || !EditCommon::grants(below.mask, PermissionsMgr::Full)) {
            DocInfo record;
            cache->getDocument(below.id, record);
            refusal = CmdCreator::accessDenied(below.id, below.mask, record.parent_perm);
            return false;
        }
        descendants << below.id;
        sources.insert(below.id);
    }
    // The links of all of them in one pass over the links, in the order of
    // their sources.
    const QMultiHash<qint64, qint64> linksBySource = cache->getLinksOfDocuments(sources);
    QList<qint64> links = linksBySource.values(doc.id);
    for (qint64 id : qAsConst(descendants))
        links += linksBySource.values(id);
    for (qint64 link : qAsConst(links)) {
        // A link without any permission entry does not hold the deletion up.
        const int linkMask = EditCommon::clientMask(cache->getPermission(link, m_user, false));
        if (linkMask != 0xff && !(linkMask & PermissionsMgr::Full)) {
            refusal = CmdCreator::informationError(kLinkNotControlled, true);
            return false;
        }
    }
    QList<qint64> ids{doc.id};
    ids += links;
    newsRemoved += ids;
    newsRemovedBelow += descendants;
    const QString now = EditCommon::nowStamp();
    for (qint64 id : qAsConst(ids)) {
        DocInfo record;
        cache->getDocument(id, record);
        NewsInfo item;
        item.id = id;
        item.id_user = m_user.id;
        item.action = kDeletedNews;
        item.date = now;
        item.params = EditCommon::userPath(id, m_user) + QStringLiteral("##") + QString::number(record.type);
        news << item;
        if (id == doc.id) {
            // Most deleted documents have nobody to tell.
            const QList<qint64> users = recipients(doc);
            if (!users.isEmpty())
                letters << Letter{users, item};
        }
    }
    treeIds += descendants;
    treeIds += ids;
    return true;
}

QList<qint64> DeleteDocCommand::Checked::recipients(const DocInfo& doc) const
{
    QList<qint64> users = DocumentsCache::instance()->getSubscribersByMask(doc.id, kAnySubscription);
    UsersCache* usersCache = UsersCache::instance();
    for (int i = users.size() - 1; i >= 0; --i) {
        const SessionUserInfo reader = SessionUserInfo::fromUser(usersCache->getUser(users.at(i)));
        if (!EditCommon::grants(PermissionsMgr::instance()->getPermission(doc.id, reader), PermissionsMgr::Read))
            users.removeAt(i);
    }
    appendOnce(users, doc.responsible_id);
    appendOnce(users, doc.checker_id);
    users.removeAll(m_user.id);
    return users;
}

DeleteDocCommand::DeleteDocCommand(const QList<qint64>& ids)
    : m_ids(ids)
{
    m_waitBound.setSingleShot(true);
    connect(&m_waitBound, &QTimer::timeout, this, &DeleteDocCommand::waitTimedOut);
}

DeleteDocCommand::~DeleteDocCommand() = default;

void DeleteDocCommand::execute()
{
    check();
}

void DeleteDocCommand::check()
{
    ++m_checks;
    // The work gets copies: the command may be gone before it ends.
    const QList<qint64> ids = m_ids;
    const SessionUserInfo user = context().user;
    runOffThread<QSharedPointer<Checked>>(
        OffThread::Change, [ids, user] { return QSharedPointer<Checked>::create(ids, user); },
        [this](const QSharedPointer<Checked>& found) { checked(found); });
}

void DeleteDocCommand::checked(const QSharedPointer<Checked>& found)
{
    // No request may start using what goes while the deletion decides and
    // takes it out of the caches.
    const TreeHold::DeletionGate gate;
    // Another request may have changed the tree while the check ran, or may
    // still be writing into it (a copy, an upload); what is deleted is what
    // the check passed, with nobody writing there, or nothing.
    if (footprint(m_ids) != found->footprint || gate.writesInto(found->footprint)) {
        checkAgainOrGiveUp(*found, "the tree kept changing or being written under its check");
        return;
    }
    if (!found->refusal.isEmpty()) {
        refuseJournalled(*found, found->refusal);
        return;
    }
    m_standing = m_claim.claim(gate, found->footprint, this, [this] { waitEnded(); });
    if (m_standing == TreeHold::Deletion::Clear) {
        remove(*found, gate);
        return;
    }
    m_waiting = found;
    m_waitBound.start(ServerSettings::getFileIdleTimeoutMs());
}

// The copies it waited for have ended, or the other deletion has.
void DeleteDocCommand::waitEnded()
{
    // The go-ahead may have been posted just as the wait ran out.
    if (!m_waiting)
        return;
    m_waitBound.stop();
    const QSharedPointer<Checked> found = std::move(m_waiting);
    const TreeHold::DeletionGate gate;
    // Nothing has been granted on what is marked meanwhile; only a change
    // that takes no hold (a deletion of another kind) can have moved what
    // the check passed.
    if (m_standing == TreeHold::Deletion::AnotherDeletion || footprint(m_ids) != found->footprint) {
        m_claim.release(gate);
        checkAgainOrGiveUp(*found, "the tree changed while it waited");
        return;
    }
    remove(*found, gate);
}

// Only a copy that does not end (a stalled disk, a write that never comes
// back) keeps a deletion waiting so long: it is answered, and what it
// marked is let go.
void DeleteDocCommand::waitTimedOut()
{
    const QSharedPointer<Checked> found = std::move(m_waiting);
    {
        const TreeHold::DeletionGate gate;
        m_claim.release(gate);
    }
    LOG_ERR << "deletion given up, what it deletes was still in use after" << m_waitBound.interval() << "ms:" << m_ids;
    refuseJournalled(*found, EditCommon::notStored());
}

void DeleteDocCommand::checkAgainOrGiveUp(const Checked& found, const char* why)
{
    if (m_checks < kMostChecks) {
        check();
        return;
    }
    LOG_ERR << "deletion given up," << why << ":" << m_ids;
    refuseJournalled(found, EditCommon::notStored());
}

// The journal rows are written on a worker in the user's turn, a row per
// requested id (thousands for a list at its bound), and the answer follows
// them.
void DeleteDocCommand::refuseJournalled(const Checked& found, const QString& reply)
{
    const QList<AccessMonitoringMgr::Event> events = found.journal;
    const SessionUserInfo user = context().user;
    runOffThread<bool>(
        OffThread::Change,
        [events, user] {
            AccessMonitoringMgr::logEvents(events, user);
            return true;
        },
        [this, reply](bool) {
            refuse(reply);
            emit finished();
        });
}

void DeleteDocCommand::remove(const Checked& found, const TreeHold::DeletionGate& gate)
{
    // Every id has passed: the news are linked now, under the ancestors the
    // cache still knows. The journal rows and the news are written on a
    // worker (thousands of them for a list at its bound), the earlier news
    // of what goes dropped there first; nothing files news under what lies
    // below any more, so those are dropped there too. The letters wait for
    // the deletion to be stored.
    const QList<AccessMonitoringMgr::Event> events = found.journal;
    const SessionUserInfo user = context().user;
    const QList<NewsController::Linked> filed = NewsController::linked(found.news);
    const QList<qint64> removed = found.newsRemoved;
    const QList<qint64> below = found.newsRemovedBelow;
    m_pending = 2;
    runOffThread<bool>(
        OffThread::Change,
        [events, user, removed, filed, below] {
            AccessMonitoringMgr::logEvents(events, user);
            NewsController* news = NewsController::instance();
            news->removeDocNews(removed);
            news->addLinkedNews(filed);
            news->removeDocNews(below);
            return true;
        },
        [this](bool) { partDone(); });
    m_treeIds = found.treeIds;
    m_letters = found.letters;
    m_reply = found.reply;
    DocMgr::deleteDocuments(found.attachments, UsersCache::instance()->getUser(context().user.id), m_treeIds,
                            context().user, this,
                            [this](QueuedWrite::Outcome outcome) {
                                m_outcome = outcome;
                                partDone();
                            },
                            found.reads);
    // Out of the caches: nothing can hold it any more.
    m_claim.release(gate);
}

// The answer waits for the journal and the news as well as for the
// deletion, so that the connection's next request finds them all made.
void DeleteDocCommand::partDone()
{
    if (--m_pending > 0)
        return;
    if (m_outcome != QueuedWrite::Outcome::Stored) {
        LOG_ERR << DB_ERR << "deletion not stored:" << m_treeIds;
        refuse(EditCommon::notStored());
        emit finished();
        return;
    }
    emit signalSendCp1251(socket, m_reply);
    if (m_letters.isEmpty()) {
        emit finished();
        return;
    }
    // A letter per deleted document, thousands of them for a list at its
    // bound: made on a worker.
    const QList<Letter> letters = m_letters;
    runOffThread<bool>(
        OffThread::Change,
        [letters] {
            for (const Letter& letter : letters)
                MailUtils::sendDocDeletedMails(letter.recipients, letter.news);
            return true;
        },
        [this](bool) { emit finished(); });
}

QString DeleteDocCmdFactory::name()
{
    return QStringLiteral("command::delete_doc");
}

Command* DeleteDocCmdFactory::create(const QDomElement& request)
{
    const QString ids = request.attribute(QStringLiteral("id"));
    if (!RequestList::piecesWithin(ids, QStringLiteral(";")))
        return createRefused();
    return new DeleteDocCommand(Utils::splitToLongLongList(ids, QStringLiteral(";")));
}

Command* DeleteDocCmdFactory::createRefused()
{
    return EditCommon::refusedRequest(DeleteDocCommand::staticMetaObject);
}

SessionSource DeleteDocCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
