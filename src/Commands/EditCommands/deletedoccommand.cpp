#include "Commands/EditCommands/deletedoccommand.h"

#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/userscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/documentreplies.h"
#include "Commands/EditCommands/editcommon.h"
#include "DocMgr/docmgr.h"
#include "Notifications/Letters/mailletters.h"
#include "Notifications/newscontroller.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "logging.h"
#include "records/sessionuserinfo.h"
#include "utils.h"

#include <QDomElement>

namespace {

const int kLinkNotControlled = 9;
// The news action of a deletion.
const int kDeletedNews = 12;
// Subscribed to changes or to checking.
const int kAnySubscription = 3;

bool isAttachment(const DocInfo& doc)
{
    return doc.type == DocInfo::BareFolder || doc.type == DocInfo::AttachmentHolder;
}

void appendOnce(QList<qint64>& list, qint64 id)
{
    if (id != 0 && !list.contains(id))
        list << id;
}

} // namespace

DeleteDocCommand::DeleteDocCommand(const QList<qint64>& ids)
    : m_ids(ids)
{
}

void DeleteDocCommand::execute()
{
    for (qint64 id : qAsConst(m_ids)) {
        if (!collect(id))
            return;
    }
    // Every id has passed: the news are filed now, under the ancestors the
    // cache still knows; the letters wait for the deletion to be stored.
    NewsController* news = NewsController::instance();
    if (!m_newsRemoved.isEmpty())
        news->removeDocNews(m_newsRemoved);
    for (const NewsInfo& item : qAsConst(m_news))
        news->addNews(item, {});
    finishLater();
    DocMgr::deleteDocuments(m_attachments, UsersCache::instance()->getUser(context().user.id), m_treeIds,
                            context().user, this, [this](QueuedWrite::Outcome outcome) {
                                stored(outcome);
                                emit finished();
                            });
}

bool DeleteDocCommand::collect(qint64 id)
{
    DocInfo doc;
    if (!DocumentsCache::instance()->getDocument(id, doc)) {
        refuse(CmdCreator::deleteDoc({id}));
        return false;
    }
    doc.path = EditCommon::userPath(id, context().user);

    AccessHistoryRecord record;
    record.full_name = doc.path;
    record.add_info = AccessMonitoringMgr::makeDocParams(id, doc.type, QString());
    AccessMonitoringMgr::logEvent(doc.type == DocInfo::Folder ? AccessEventType::DeleteFolder
                                                              : AccessEventType::DeleteDoc,
                                  record, context().user);

    return isAttachment(doc) ? collectAttachment(doc) : collectTree(doc);
}

bool DeleteDocCommand::collectAttachment(const DocInfo& doc)
{
    DocumentsCache* cache = DocumentsCache::instance();
    // An attachment goes with the permission of the document it belongs to.
    const int mask = cache->getPermission(doc.parent_id, context().user, false);
    if (!EditCommon::grants(mask, PermissionsMgr::Write)) {
        refuse(CmdCreator::accessDenied(doc.id, mask, doc.parent_perm));
        return false;
    }
    QList<DocInfo> below;
    cache->collectChildren(doc.id, below, true);
    QList<qint64> ids;
    for (DocInfo& child : below) {
        DocInfo current;
        if (!cache->getDocument(child.id, current)) {
            refuse(CmdCreator::deleteDoc({child.id}));
            return false;
        }
        if (child.type == DocInfo::BareFolder) {
            child.path = EditCommon::userPath(child.id, context().user);
            m_attachments << QSharedPointer<DocInfo>::create(child);
        }
        ids << child.id;
    }
    m_attachments << QSharedPointer<DocInfo>::create(doc);
    ids << doc.id;
    m_treeIds += ids;
    return true;
}

bool DeleteDocCommand::collectTree(const DocInfo& doc)
{
    DocumentsCache* cache = DocumentsCache::instance();
    PermissionsMgr* permissions = PermissionsMgr::instance();
    const SessionUserInfo& user = context().user;
    const bool locked = permissions->checkSubtreeAccess(doc.id, user);
    const int mask = cache->getPermission(doc.id, user, false);
    if (locked || !EditCommon::grants(mask, PermissionsMgr::Full)) {
        refuse(CmdCreator::accessDenied(doc.id, mask, doc.parent_perm));
        return false;
    }
    // One walk down: a check of each descendant from the top would make a
    // deep chain cost its depth squared.
    QList<qint64> descendants;
    QList<qint64> links = cache->getLinksOfDocument(doc.id);
    for (const PermissionsMgr::SubtreeAccess& below : permissions->getSubtreeAccess(doc.id, user)) {
        if (below.locked || !EditCommon::grants(below.mask, PermissionsMgr::Full)) {
            DocInfo record;
            cache->getDocument(below.id, record);
            refuse(CmdCreator::accessDenied(below.id, below.mask, record.parent_perm));
            return false;
        }
        descendants << below.id;
        links += cache->getLinksOfDocument(below.id);
    }
    for (qint64 link : qAsConst(links)) {
        // A link without any permission entry does not hold the deletion up.
        const int linkMask = EditCommon::clientMask(cache->getPermission(link, user, false));
        if (linkMask != 0xff && !(linkMask & PermissionsMgr::Full)) {
            refuse(CmdCreator::informationError(kLinkNotControlled, true));
            return false;
        }
    }
    QList<qint64> ids{doc.id};
    ids += links;
    m_newsRemoved += ids;
    m_newsRemoved += descendants;
    const QString now = EditCommon::nowStamp();
    for (qint64 id : qAsConst(ids)) {
        DocInfo record;
        cache->getDocument(id, record);
        NewsInfo news;
        news.id = id;
        news.id_user = user.id;
        news.action = kDeletedNews;
        news.date = now;
        news.params = EditCommon::userPath(id, user) + QStringLiteral("##") + QString::number(record.type);
        m_news << news;
        if (id == doc.id)
            m_letters << Letter{recipients(doc), news};
    }
    m_treeIds += descendants;
    m_treeIds += ids;
    return true;
}

QList<qint64> DeleteDocCommand::recipients(const DocInfo& doc) const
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
    users.removeAll(context().user.id);
    return users;
}

void DeleteDocCommand::stored(QueuedWrite::Outcome outcome)
{
    if (outcome != QueuedWrite::Outcome::Stored) {
        LOG_ERR << DB_ERR << "deletion not stored:" << m_treeIds;
        refuse(EditCommon::notStored());
        return;
    }
    for (const Letter& letter : qAsConst(m_letters))
        MailUtils::sendDocDeletedMails(letter.recipients, letter.news);
    emit signalSendCmd(socket, CmdCreator::deleteDoc(m_treeIds));
}

QString DeleteDocCmdFactory::name()
{
    return QStringLiteral("command::delete_doc");
}

Command* DeleteDocCmdFactory::create(const QDomElement& request)
{
    return new DeleteDocCommand(
        Utils::splitToLongLongList(request.attribute(QStringLiteral("id")), QStringLiteral(";")));
}

SessionSource DeleteDocCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
