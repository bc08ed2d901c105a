/*
 * Creates a link in a folder to a document, following links so that the new one points at a final
 * source. The checks and the queueing happen in execute(), and the news and the reply follow in
 * stored() once the write is done. Both rely on m_srcId, which resolveSource() changes from the
 * requested id to the final one, so it must run before anything else uses that id.
 */
#include "Commands/CreateCommands/createdoclinkcommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/documentscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/documentreplies.h"
#include "Commands/CreateCommands/creationrules.h"
#include "DocMgr/docmgr.h"
#include "DocMgr/treehold.h"
#include "Notifications/newscontroller.h"
#include "logging.h"
#include "records/historytypes.h"

#include <QSet>

#include <memory>

CreateDocLinkCommand::CreateDocLinkCommand(const DocInfo& link, qint64 srcId)
    : m_link(link)
    , m_srcId(srcId)
{
}

CreateDocLinkCommand::~CreateDocLinkCommand() = default;

void CreateDocLinkCommand::execute()
{
    const SessionUserInfo& session = context().user;
    m_link.owner = session.id;
    DocInfo folder;
    // The folder and the source are held until the link's write is queued:
    // no deletion takes either in between.
    TreeHold hold;
    // The order matters: the folder is held before it is read, so that it can't be deleted between
    // the two. A zero owner, a failed hold and a failed read all give the same refusal.
    if (m_link.owner == 0 || !hold.hold(m_link.parent_id) || !CreationRules::readParent(m_link.parent_id, &folder)) {
        refuse(CreationRules::missingParent(m_link.parent_id));
        return;
    }
    DocInfo source;
    QString refusal = resolveSource(&source);
    // Held only now because m_srcId may have changed in resolveSource(). A source that can't be
    // held is reported like one that isn't cached.
    if (refusal.isEmpty() && !hold.hold(m_srcId))
        refusal = CmdCreator::informationError(CreationRules::kUnknownDocument, true);
    if (refusal.isEmpty())
        refusal = CreationRules::writeRefusal(folder, session);
    // A link shows its source's content, so it is made only for a user who
    // may read the source himself.
    if (refusal.isEmpty() && !DocMgr::canRead(m_srcId, session))
        refusal = CmdCreator::accessDenied(m_srcId, CreationRules::accessOf(m_srcId, session), source.parent_perm);
    // Each check above runs only while refusal is empty, so the client gets the first failure:
    // source, then folder, then the right to read.
    if (!refusal.isEmpty()) {
        refuse(refusal);
        return;
    }

    m_link.date = CreationRules::nowStamp();
    m_link.date_changed = m_link.date;
    finishLater();
    // source is captured by value, as the local in execute() is gone by the time the callback
    // runs.
    DocMgr::createLink(m_link, m_srcId, this, [this, source](QueuedWrite::Outcome outcome) {
        stored(source, outcome);
        emit finished();
    });
}

QString CreateDocLinkCommand::resolveSource(DocInfo* source)
{
    DocumentsCache* cache = DocumentsCache::instance();
    // Links are made to their final source, but a chain in older data is
    // followed to its end, and a circle ends the walk.
    QSet<qint64> passed;
    // If 7 links to 5 and 5 to document 3, m_srcId goes 7, 5, 3 and the walk returns empty text
    // with source holding 3. If 5 links back to 7, the third round finds 7 in passed and refuses.
    // An id that isn't cached ends the walk the same way.
    while (true) {
        if (passed.contains(m_srcId) || !cache->getDocument(m_srcId, *source))
            return CmdCreator::informationError(CreationRules::kUnknownDocument, true);
        if (source->type != DocInfo::Link)
            return QString();
        passed.insert(m_srcId);
        m_srcId = cache->getLinkSource(m_srcId);
    }
}

void CreateDocLinkCommand::stored(const DocInfo& source, QueuedWrite::Outcome outcome)
{
    if (outcome != QueuedWrite::Outcome::Stored) {
        LOG_ERR << DB_ERR << "link not stored:" << m_link.id << "source:" << m_srcId;
        refuse(CreationRules::notStored());
        return;
    }
    const SessionUserInfo& session = context().user;

    // A new item is announced as its first version.
    NewsInfo news;
    news.id = m_link.id;
    news.id_user = m_link.owner;
    news.action = HistoryTypes::NewVersion;
    news.date = m_link.date;
    news.params = QStringLiteral("1");
    NewsController::instance()->addNews(news, {});

    m_link.access = CreationRules::accessOf(m_link.id, session);
    m_link.path = pathBelowRoot(m_link.id);
    // The callback's source is const, so a copy takes the user's access and path, and m_link then
    // owns it.
    auto sourcePart = std::make_unique<DocInfo>(source);
    sourcePart->access = CreationRules::accessOf(m_srcId, session);
    sourcePart->path = pathBelowRoot(m_srcId);
    m_link.src_info = std::move(sourcePart);
    emit signalSendCmd(socket, CmdCreator::createDoc(m_link, 0, CacheRecordSources()));
    // The source's path is read through m_link, since sourcePart is empty after the move.
    LOG_DBG << "user " << session.id << " has created link:" << m_link.path << " for doc:" << m_link.src_info->path;
}

QString CreateDocLinkCommand::pathBelowRoot(qint64 docId) const
{
    // Goes into getPath() holding the user's root rather than empty, and is completed in place.
    QString path = context().user.root;
    DocumentsCache::instance()->getPath(docId, path, false);
    return path;
}

QString CreateLinkCmdFactory::name()
{
    return QStringLiteral("command::create_doc_link");
}

Command* CreateLinkCmdFactory::create(const QDomElement& request)
{
    DocInfo link;
    link.name = request.attribute(QStringLiteral("name"));
    link.parent_id = request.attribute(QStringLiteral("parent_id")).toLongLong();
    link.type = DocInfo::Link;
    return new CreateDocLinkCommand(link, request.attribute(QStringLiteral("src_id")).toLongLong());
}

SessionSource CreateLinkCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
