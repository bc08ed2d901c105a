/*
 * Turns a source's record into its copy's and notes every new id in m_created. A version above 0
 * goes through startCopy, copyVersion and rebuildTotals; otherwise copyTree reads masks, versions
 * and histories ahead and walks the source. Each document is created before its files, contents
 * and sums, as these need its new id, so the source id is kept aside first. A result other than
 * Copied ends the work at once, and m_created then tells what had been made.
 */
#include "doctreecopier.h"

#include "Cache/docactscache.h"
#include "Cache/doccodemask.h"
#include "Cache/documentscache.h"
#include "Cache/docversionscache.h"
#include "Cache/historycache.h"
#include "Cache/permissionsmgr.h"
#include "DocMgr/copyrecord.h"
#include "DocMgr/docmgr.h"
#include "DocMgr/treehold.h"
#include "SQL/sqlcommand.h"
#include "Transfer/finddoccommand.h"
#include "logging.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <vector>

namespace {

const char* const kStampFormat = "yyyyMMddhhmmss";

// Local time on a 24-hour clock, always 14 digits wide, so stamps compare as text in the order of
// time.
QString nowStamp()
{
    return QDateTime::currentDateTime().toString(QLatin1String(kStampFormat));
}

// The kinds whose contents copyTree walks level by level. An estimate is not among them: what lies
// in it is copied as attachments by copyBelongings.
bool isContainer(int kind)
{
    return kind == DocInfo::Folder || kind == DocInfo::AttachmentHolder || kind == DocInfo::Building
           || kind == DocInfo::ContractFolder;
}

// Downloads are the source's own story, not the copy's.
bool isCopiedHistory(int type)
{
    return type != HistoryEntry::VersionDownload && type != HistoryEntry::AttachmentDownload;
}

template <typename T>
QList<T> reversed(QList<T> list)
{
    std::reverse(list.begin(), list.end());
    return list;
}

} // namespace

// The hold and the record are kept by reference and the group as a bare pointer, so all three must
// outlive the copier.
DocTreeCopier::DocTreeCopier(const SessionUserInfo& session, SqlGroupCommand* group, const TreeHold& source,
                             CopyRecord& record, StopCheck stopped)
    : m_session(session)
    , m_group(group)
    , m_source(source)
    , m_record(record)
    , m_stopped(std::move(stopped))
    , m_now(nowStamp())
{
}

QString DocTreeCopier::pathForUser(qint64 id, const SessionUserInfo& session)
{
    QString fromTop;
    DocumentsCache::instance()->getPath(id, fromTop, false);
    QString shown;
    return FindDocCommand::pathBelowRoot(fromTop, session.root, &shown) ? shown : fromTop;
}

ExpandedDocInfo DocTreeCopier::fullRecord(const DocInfo& record)
{
    ExpandedDocInfo full;
    // The assignment goes through the base class, so it fills just the DocInfo part of full.
    if (!DocumentsCache::instance()->getDocument(record.id, full))
        static_cast<DocInfo&>(full) = record;
    return full;
}

DocTreeCopier::Result DocTreeCopier::copyDocument(ExpandedDocInfo& document, qint64 parentId, int version)
{
    // An empty std::function throws when called, so it is tested first, here and at the other
    // checks.
    if (m_stopped && m_stopped())
        return Stopped;
    const DocCodeMask::SameMask mask;
    if (version <= 0)
        return copyTree(document, parentId);

    // copyVersion gives document its new id, and the source's files are still looked up by the old
    // one.
    const qint64 sourceId = document.id;
    startCopy(document, parentId);
    const Result made = copyVersion(document, sourceId, version);
    if (made != Copied)
        return made;
    rebuildTotals(document);
    return Copied;
}

void DocTreeCopier::startCopy(ExpandedDocInfo& document, qint64 parentId)
{
    const qint64 sourceId = document.id;
    // Clears the acts too, so an estimate's acts can be set only after it.
    resetForCopy(document, parentId);
    if (document.type == DocInfo::Estimate)
        document.acts = reversed(actsOf(sourceId));
}

void DocTreeCopier::readSources(const QList<qint64>& ids)
{
    // Replaces both maps, so it runs once for a tree, with all its ids, before the first document
    // is copied.
    m_versions = DocVersionsCache::instance()->getVersions(ids);
    m_histories = HistoryCache::instance()->getHistories(ids);
}

void DocTreeCopier::readActs(const QList<DocInfo>& level)
{
    QList<qint64> estimates;
    for (const DocInfo& document : level) {
        if (document.type == DocInfo::Estimate && !m_acts.contains(document.id))
            estimates << document.id;
    }
    // Adds to the acts already read, where readSources replaces; a level without estimates costs
    // no read.
    if (!estimates.isEmpty())
        m_acts.insert(DocActsCache::instance()->getActs(estimates));
}

// A source not read ahead (one that came into the tree since) is read on
// its own.
QList<DocVersionInfo> DocTreeCopier::versionsOf(qint64 sourceId) const
{
    const auto read = m_versions.constFind(sourceId);
    return read != m_versions.cend() ? *read : DocVersionsCache::instance()->getVersions(sourceId);
}

QList<HistoryEntry> DocTreeCopier::historyOf(qint64 sourceId) const
{
    const auto read = m_histories.constFind(sourceId);
    return read != m_histories.cend() ? *read : HistoryCache::instance()->getHistory(sourceId);
}

QList<DocActInfo> DocTreeCopier::actsOf(qint64 sourceId) const
{
    // A version copy reads nothing ahead, so its acts come from the single read below.
    const auto read = m_acts.constFind(sourceId);
    return read != m_acts.cend() ? *read : DocActsCache::instance()->getActs(sourceId);
}

// Depth first with an explicit stack, each document made before its
// contents; the sums of a new folder are taken once its contents are all
// made, one level at a time, and the way above the copy is summed once at
// the end. However deep the source, the copy costs time linear in its size
// and a fixed stack.
DocTreeCopier::Result DocTreeCopier::copyTree(ExpandedDocInfo& document, qint64 parentId)
{
    // One document open in the walk. A kind that is no container gets no children, so its level
    // closes on the next pass.
    struct Level
    {
        ExpandedDocInfo copy;
        QList<DocInfo> children;
        int next = 0;
        // A folder or estimate lies below: the sums of this level change.
        bool sumsBelow = false;
    };
    // Every mask of the sub-tree in one walk down, not a walk up per level.
    QHash<qint64, int> masks;
    QList<qint64> ids{document.id};
    for (const PermissionsMgr::SubtreeAccess& below :
         PermissionsMgr::instance()->getSubtreeAccess(document.id, m_session)) {
        masks.insert(below.id, below.mask);
        ids << below.id;
    }
    readSources(ids);
    readActs({document});

    DocumentsCache* cache = DocumentsCache::instance();
    std::vector<Level> stack;
    // Makes one document and opens its level. The copy's id changes inside copyWhole, while the
    // children are still listed by the source's id. The level is pushed whatever the result; the
    // callers return at once unless it is Copied.
    auto enter = [&](ExpandedDocInfo copy, qint64 newParent) {
        const qint64 sourceId = copy.id;
        startCopy(copy, newParent);
        // m_created is empty just for the root of a fresh copier, so everything below the root
        // counts as nested.
        const Result whole = copyWhole(copy, sourceId, !m_created.isEmpty(), masks);
        Level level;
        if (isContainer(copy.type)) {
            level.children = cache->getFolderContents(sourceId, m_session, masks);
            readActs(level.children);
        }
        level.copy = std::move(copy);
        stack.push_back(std::move(level));
        return whole;
    };
    const Result first = enter(document, parentId);
    if (first != Copied)
        return first;
    // Take folder F holding document D and folder G, with estimate E in G. D opens and closes
    // without sums. E closes with its acts inserted and marks G; G is summed and marks F; F is
    // summed last, and then the way above it.
    for (;;) {
        Level& top = stack.back();
        if (top.next < top.children.size()) {
            if (m_stopped && m_stopped())
                return Stopped;
            const DocInfo child = top.children.at(top.next++);
            if (m_source.leavesOut(child.id))
                continue;
            // The push inside enter may move the vector's elements, which leaves top dangling.
            // Nothing may use it after this call; the next pass takes stack.back() afresh.
            const Result entered = enter(fullRecord(child), top.copy.id);
            if (entered != Copied)
                return entered;
            continue;
        }
        const bool sums = top.copy.type == DocInfo::Folder || top.copy.type == DocInfo::Estimate;
        sumLevel(top.copy, top.sumsBelow);
        if (stack.size() == 1) {
            // Until here document is still the source's record, as enter worked on a copy of it.
            // The move has to come first: parent_id below must be the new parent's, not the
            // source's.
            document = std::move(top.copy);
            if (sums || top.sumsBelow) {
                DocMgr::updateActsInfo(document.parent_id, m_group);
                DocMgr::updateSmetaIndicators(document.parent_id, m_group);
            }
            return Copied;
        }
        // Worked out before pop_back, which destroys the level top refers to.
        const bool changed = sums || top.sumsBelow;
        stack.pop_back();
        stack.back().sumsBelow = stack.back().sumsBelow || changed;
    }
}

// The sums of one new document of a whole copy, its contents made: an
// estimate's acts, a folder's acts, and the sums of a level with a folder or
// estimate below.
void DocTreeCopier::sumLevel(ExpandedDocInfo& document, bool sumsBelow)
{
    if (document.type == DocInfo::Estimate) {
        for (DocActInfo& act : document.acts)
            act.smet_id = document.id;
        DocMgr::insertActsInfo(document.id, document.acts, m_group);
        DocActsCache::instance()->setActs(document.id, document.acts);
    }
    // A folder with only plain documents gets its acts summed but not its indicators; a building
    // with a folder inside gets both. One level is enough, since everything below has been summed
    // already.
    if (document.type == DocInfo::Folder || sumsBelow)
        DocMgr::updateActsInfo(document.id, m_group, DocMgr::SumReach::OneLevel);
    if (sumsBelow)
        DocMgr::updateSmetaIndicators(document.id, m_group, DocMgr::SumReach::OneLevel);
}

// Gives the copy to the session's user with a clear status and no checker. The id stays the
// source's until the document is created.
void DocTreeCopier::resetForCopy(ExpandedDocInfo& document, qint64 parentId) const
{
    document.checker_id = 0;
    document.owner = m_session.id;
    document.responsible_id = m_session.id;
    document.status_date.clear();
    document.status_date_stored.clear();
    document.status_date_finish.clear();
    document.parent_id = parentId;
    document.date = m_now;
    document.date_changed = document.date;
    document.acts.clear();
}

DocTreeCopier::Result DocTreeCopier::copyVersion(ExpandedDocInfo& document, qint64 sourceId, int version)
{
    const DocVersionInfo row = DocVersionsCache::instance()->getVersion(sourceId, version);
    const QString sourceFile = DocMgr::versionFilePath(sourceId, version);
    // A row with another version number means the wanted one was not found, and is treated like a
    // failed file copy.
    const QString temporary = row.version == version ? DocMgr::copyToTempFile(sourceFile, m_stopped) : QString();
    // An empty path stands for a stop as well as a failure; asking again tells them apart, so that
    // a stop is not logged as an error.
    if (temporary.isEmpty() && m_stopped && m_stopped())
        return Stopped;
    if (temporary.isEmpty()) {
        LOG_ERR << FS_ERR << "error copy!" << sourceFile;
        return Failed;
    }

    const QString sourcePath = pathForUser(sourceId, m_session);
    document.author = m_session.id;
    document.path = temporary;
    document.version_date = m_now;
    document.type = row.type;
    document.extension = row.extension;
    document.doc_sum = row.sum;
    document.rows = row.rows;
    // The path goes in last, so a percent sign and digit in a document's name are not taken for a
    // place to fill.
    document.comment = QStringLiteral("Добавление копированием с версии %1 документа %2").arg(version).arg(sourcePath);
    // Numbered by the document manager, as every first version is.
    document.version = 0;

    DocMgr::createDocument(document, false, m_group);
    m_created << document.id;
    // The record needs the id that createDocument gave, and must be written before createVersion,
    // which is skipped if that fails. The temporary file is then removed here; the document itself
    // stays listed in m_created.
    if (!m_record.note(document.id) || !DocMgr::createVersion(document, m_group)) {
        QFile::remove(temporary);
        return Failed;
    }
    return Copied;
}

DocTreeCopier::Result DocTreeCopier::copyWhole(ExpandedDocInfo& document, qint64 sourceId, bool nested,
                                               const QHash<qint64, int>& masks)
{
    if (document.type != DocInfo::Link) {
        // The answer reads the new record afresh; no trail is needed here.
        DocMgr::createDocument(document, false, m_group, false);
        m_created << document.id;
        // A container returns without belongings, because copyTree opens its contents as levels of
        // their own.
        if (!isContainer(document.type))
            return copyBelongings(sourceId, document.id, masks);
        return Copied;
    }
    DocMgr::createLink(document, DocumentsCache::instance()->getLinkSource(sourceId), m_group);
    m_created << document.id;
    // The copied folders above carry the source folders' counts, which hold
    // the link's rows already.
    if (nested && document.rows != 0)
        DocMgr::addRowsToDocuments(DocumentsCache::instance()->getAncestors(document.id), -document.rows, m_group);
    return Copied;
}

// A document's attachments keep their own owner and dates, and go one level
// down only.
DocTreeCopier::Result DocTreeCopier::copyBelongings(qint64 sourceId, qint64 newId, const QHash<qint64, int>& masks)
{
    // Attachments come first, then the history, then the document's own versions, so a stop among
    // the attachments leaves the last two unmade. An attachment's own history is not copied, and a
    // link among them gets no versions.
    DocumentsCache* cache = DocumentsCache::instance();
    for (const DocInfo& child : cache->getFolderContents(sourceId, m_session, masks)) {
        if (m_source.leavesOut(child.id))
            continue;
        ExpandedDocInfo attachment = fullRecord(child);
        const qint64 oldId = attachment.id;
        attachment.parent_id = newId;
        if (attachment.type == DocInfo::Link) {
            DocMgr::createLink(attachment, cache->getLinkSource(oldId), m_group);
            m_created << attachment.id;
            continue;
        }
        DocMgr::createDocument(attachment, false, m_group, false);
        m_created << attachment.id;
        const Result files = copyVersionFiles(oldId, attachment.id);
        if (files != Copied)
            return files;
    }

    // Oldest first, so that the copy's history reads as the source's does.
    QList<HistoryEntry> history;
    for (const HistoryEntry& entry : reversed(historyOf(sourceId))) {
        if (isCopiedHistory(entry.type))
            history << entry;
    }
    DocMgr::copyHistory(newId, history, m_group);
    return copyVersionFiles(sourceId, newId);
}

DocTreeCopier::Result DocTreeCopier::copyVersionFiles(qint64 sourceId, qint64 newId)
{
    const QList<DocVersionInfo> versions = versionsOf(sourceId);
    // Without versions no file is put in place, so there is nothing to record.
    if (!versions.isEmpty() && !m_record.note(newId))
        return Failed;
    return DocMgr::copyVersions(sourceId, versions, newId, m_group, m_stopped) ? Copied : Stopped;
}

// Used for a version copy alone, where no walk sums the levels above, so these calls name no
// one-level reach. The type tested is the copied version's, set by copyVersion; kinds other than
// folder and estimate change no sums.
void DocTreeCopier::rebuildTotals(ExpandedDocInfo& document)
{
    if (document.type == DocInfo::Folder) {
        DocMgr::updateActsInfo(document.id, m_group);
        DocMgr::updateSmetaIndicators(document.parent_id, m_group);
    } else if (document.type == DocInfo::Estimate) {
        for (DocActInfo& act : document.acts)
            act.smet_id = document.id;
        DocMgr::insertActsInfo(document.id, document.acts, m_group);
        DocActsCache::instance()->setActs(document.id, document.acts);
        DocMgr::updateSmetaIndicators(document.parent_id, m_group);
        DocMgr::updateActsInfo(document.parent_id, m_group);
    }
}
