#include "doctreecopier.h"

#include "Cache/docactscache.h"
#include "Cache/documentscache.h"
#include "Cache/docversionscache.h"
#include "Cache/historycache.h"
#include "DocMgr/docmgr.h"
#include "SQL/sqlcommand.h"
#include "Transfer/finddoccommand.h"
#include "logging.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>

namespace {

const char* const kStampFormat = "yyyyMMddhhmmss";

QString nowStamp()
{
    return QDateTime::currentDateTime().toString(QLatin1String(kStampFormat));
}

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

DocTreeCopier::DocTreeCopier(const SessionUserInfo& session, SqlGroupCommand* group, StopCheck stopped)
    : m_session(session)
    , m_group(group)
    , m_stopped(std::move(stopped))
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
    if (!DocumentsCache::instance()->getDocument(record.id, full))
        static_cast<DocInfo&>(full) = record;
    return full;
}

DocTreeCopier::Result DocTreeCopier::copyDocument(ExpandedDocInfo& document, qint64 parentId, int version)
{
    if (m_stopped && m_stopped())
        return Stopped;

    const qint64 sourceId = document.id;
    resetForCopy(document, parentId);
    if (document.type == DocInfo::Estimate)
        document.acts = reversed(DocActsCache::instance()->getActs(sourceId));

    if (version > 0) {
        const Result made = copyVersion(document, sourceId, version);
        if (made != Copied)
            return made;
    } else {
        copyWhole(document, sourceId, !m_created.isEmpty());
        if (isContainer(document.type)) {
            const Result contents = copyContents(sourceId, document.id);
            if (contents != Copied)
                return contents;
        }
    }
    rebuildTotals(document);
    return Copied;
}

void DocTreeCopier::resetForCopy(ExpandedDocInfo& document, qint64 parentId) const
{
    document.checker_id = 0;
    document.owner = m_session.id;
    document.responsible_id = m_session.id;
    document.status_date.clear();
    document.status_date_stored.clear();
    document.status_date_finish.clear();
    document.parent_id = parentId;
    document.date = nowStamp();
    document.date_changed = document.date;
    document.acts.clear();
}

DocTreeCopier::Result DocTreeCopier::copyVersion(ExpandedDocInfo& document, qint64 sourceId, int version)
{
    const DocVersionInfo row = DocVersionsCache::instance()->getVersion(sourceId, version);
    const QString sourceFile = DocMgr::versionFilePath(sourceId, version);
    const QString temporary = row.version == version ? DocMgr::copyToTempFile(sourceFile) : QString();
    if (temporary.isEmpty()) {
        LOG_ERR << FS_ERR << "error copy!" << sourceFile;
        return Failed;
    }

    const QString sourcePath = pathForUser(sourceId, m_session);
    document.author = m_session.id;
    document.path = temporary;
    document.version_date = nowStamp();
    document.type = row.type;
    document.extension = row.extension;
    document.doc_sum = row.sum;
    document.rows = row.rows;
    document.comment = QStringLiteral("Добавление копированием с версии %1 документа %2").arg(version).arg(sourcePath);
    // Numbered by the document manager, as every first version is.
    document.version = 0;

    DocMgr::createDocument(document, false, m_group);
    m_created << document.id;
    if (!DocMgr::createVersion(document, m_group)) {
        QFile::remove(temporary);
        return Failed;
    }
    return Copied;
}

void DocTreeCopier::copyWhole(ExpandedDocInfo& document, qint64 sourceId, bool nested)
{
    if (document.type != DocInfo::Link) {
        DocMgr::createDocument(document, false, m_group);
        m_created << document.id;
        if (!isContainer(document.type))
            copyBelongings(sourceId, document.id);
        return;
    }
    DocMgr::createLink(document, DocumentsCache::instance()->getLinkSource(sourceId), m_group);
    m_created << document.id;
    // The copied folders above carry the source folders' counts, which hold
    // the link's rows already.
    if (nested && document.rows != 0)
        DocMgr::addRowsToDocuments(DocumentsCache::instance()->getAncestors(document.id), -document.rows, m_group);
}

// A document's attachments keep their own owner and dates, and go one level
// down only.
void DocTreeCopier::copyBelongings(qint64 sourceId, qint64 newId)
{
    DocumentsCache* cache = DocumentsCache::instance();
    for (const DocInfo& child : cache->getFolderContents(sourceId, m_session)) {
        ExpandedDocInfo attachment = fullRecord(child);
        const qint64 oldId = attachment.id;
        attachment.parent_id = newId;
        if (attachment.type == DocInfo::Link) {
            DocMgr::createLink(attachment, cache->getLinkSource(oldId), m_group);
            m_created << attachment.id;
            continue;
        }
        DocMgr::createDocument(attachment, false, m_group);
        m_created << attachment.id;
        DocMgr::copyVersions(oldId, attachment.id, m_group);
    }

    // Oldest first, so that the copy's history reads as the source's does.
    for (const HistoryEntry& entry : reversed(HistoryCache::instance()->getHistory(sourceId))) {
        if (isCopiedHistory(entry.type))
            DocMgr::insertHistory(newId, entry, m_group);
    }
    DocMgr::copyVersions(sourceId, newId, m_group);
}

DocTreeCopier::Result DocTreeCopier::copyContents(qint64 sourceId, qint64 newId)
{
    for (const DocInfo& child : DocumentsCache::instance()->getFolderContents(sourceId, m_session)) {
        ExpandedDocInfo copy = fullRecord(child);
        const Result made = copyDocument(copy, newId, -1);
        if (made != Copied)
            return made;
    }
    return Copied;
}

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
