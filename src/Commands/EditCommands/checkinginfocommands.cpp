/*
 * Answers two read-only questions about a document: its check history with the possible status
 * transitions, and the names of what it includes. The first command builds its reply from the
 * caches and narrows the transitions by the user's rights. The second either names a single
 * document or walks down the folders recursively, gathering one line per item. Unreadable
 * documents still get a reply, built from a blank record, through readableDocument().
 */
#include "Commands/EditCommands/checkinginfocommands.h"

#include "Cache/docversionscache.h"
#include "Cache/documentscache.h"
#include "Cache/historycache.h"
#include "Cache/historyentry.h"
#include "Cache/permissionsmgr.h"
#include "Cache/statusescache.h"
#include "CmdCreator/checkingreplies.h"
#include "Commands/EditCommands/editcommon.h"
#include "documentStatus/statusinfo.h"
#include "records/docinfo.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"

#include <QDomElement>
#include <QElapsedTimer>

namespace {

// The item type that starts the walk through the contents; any other value names just the document
// itself.
const int kEstimateItem = 2;

// The document as the user may see it: an unreadable one is no better
// known than a missing one.
bool readableDocument(qint64 id, const SessionUserInfo& user, DocInfo& doc)
{
    DocumentsCache* cache = DocumentsCache::instance();
    if (!cache->getDocument(id, doc))
        return false;
    if (EditCommon::grants(cache->getPermission(id, user, false), PermissionsMgr::Read))
        return true;
    // The cache has already filled doc at this point, so it is blanked to keep the name and status
    // out of the reply; only the id the user sent survives.
    doc = DocInfo();
    doc.id = id;
    return false;
}

QString versionedName(const DocInfo& doc, qint64 id)
{
    // Folders and links go without a version: a folder "A" stays "A", while a document "B" whose
    // last version is 3 becomes "B (вер. 3)".
    if (doc.type == DocInfo::Folder || doc.type == DocInfo::Link)
        return doc.name;
    return doc.name + QStringLiteral(" (вер. %1)").arg(DocVersionsCache::instance()->getLastVersionNumber(id));
}

} // namespace

GetCheckingInfoCommand::GetCheckingInfoCommand(qint64 docId)
    : m_docId(docId)
{
}

void GetCheckingInfoCommand::execute()
{
    const SessionUserInfo& user = context().user;
    DocInfo doc;
    const bool readable = readableDocument(m_docId, user, doc);
    QList<HistoryItem> history;
    if (readable)
        history = HistoryCache::instance()->getCheckHistory(m_docId);

    StatusesCache* statuses = StatusesCache::instance();
    QList<StatusRelationInfo> relations;
    // Either right opens all active relations, whatever status the document is in.
    if (user.hasRight(RightsMask::IgnoreCheckLimits) || user.hasRight(RightsMask::Admin)) {
        relations = statuses->getActiveRelations();
    } else {
        bool previousRead = false;
        qint64 previous = 0;
        for (const StatusRelationInfo& relation : statuses->getRelationsOfStatus(doc.status)) {
            // Only an Undo relation leaving the current status is held to the origin; the rest
            // pass unfiltered. In status 5 with cancels into 2 and 3 and a last check entry of 3,
            // only the cancel into 3 is offered.
            const bool cancelInto = relation.id_out == doc.status && (relation.flags & StatusRelationInfo::Undo);
            if (cancelInto) {
                // The history is asked at the first cancel and at most once per request. A
                // separate flag is needed because 0 is itself a possible answer.
                if (!previousRead) {
                    previous = readable ? HistoryCache::instance()->getLastCheckEntry(doc.id) : 0;
                    previousRead = true;
                }
                // A cancel leads back only where the document came from.
                if (relation.id_in != previous)
                    continue;
            }
            relations << relation;
        }
    }
    emit signalSendCmd(socket, CmdCreator::checkingInfo(history, doc, relations));
}

GetIncludedDocsInfoCommand::GetIncludedDocsInfoCommand(qint64 docId, int itemType)
    : m_docId(docId)
    , m_itemType(itemType)
{
}

void GetIncludedDocsInfoCommand::execute()
{
    QElapsedTimer elapsed;
    elapsed.start();
    writeCommandLog(QStringLiteral("GetIncludedDocsInfoCommand start"));
    omitDoneLine();
    const SessionUserInfo& user = context().user;
    QStringList lines;
    if (m_itemType == kEstimateItem) {
        // The starting document counts as visited, so a folder chain that leads back to it does
        // not walk it again.
        QSet<qint64> visited{m_docId};
        collectIncludedDocs(m_docId, lines, QString(), user, visited);
    } else {
        DocInfo doc;
        // The result is deliberately not tested: the reply has its one line either way, with an
        // empty name when the document may not be read.
        readableDocument(m_docId, user, doc);
        lines << versionedName(doc, m_docId);
    }
    emit signalSendCmd(socket, CmdCreator::includedDocsInfo(lines));
    writeCommandLog(QStringLiteral("GetIncludedDocsInfoCommand done %1").arg(elapsed.elapsed()));
}

void GetIncludedDocsInfoCommand::collectIncludedDocs(qint64 id, QStringList& lines, const QString& prefix,
                                                     const SessionUserInfo& user, QSet<qint64>& visited) const
{
    // The user goes along with each call, so every level is listed for that user's access. A
    // folder "A" holding "B" in version 2 gives the lines "A" and "A/B (вер. 2)".
    for (const DocInfo& child : DocumentsCache::instance()->getFolderContents(id, user)) {
        const QString text = prefix + versionedName(child, child.id);
        lines << text;
        // A folder met twice would make the walk endless.
        if (child.type == DocInfo::Folder && !visited.contains(child.id)) {
            // Marked before descending, so a loop further down is caught. A folder met again still
            // gets its own line, but its contents are not repeated.
            visited.insert(child.id);
            collectIncludedDocs(child.id, lines, text + QLatin1Char('/'), user, visited);
        }
    }
}

QString GetCheckingInfoCmdFactory::name()
{
    return QStringLiteral("command::get_checking_info");
}

Command* GetCheckingInfoCmdFactory::create(const QDomElement& request)
{
    return new GetCheckingInfoCommand(request.attribute(QStringLiteral("id")).toLongLong());
}

SessionSource GetCheckingInfoCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}

QString GetIncludedDocsInfoCmdFactory::name()
{
    return QStringLiteral("command::get_included_docs");
}

Command* GetIncludedDocsInfoCmdFactory::create(const QDomElement& request)
{
    // A missing or non-numeric type becomes 0, which leads to the single-document answer.
    return new GetIncludedDocsInfoCommand(request.attribute(QStringLiteral("id")).toLongLong(),
                                          request.attribute(QStringLiteral("type")).toInt());
}

SessionSource GetIncludedDocsInfoCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
