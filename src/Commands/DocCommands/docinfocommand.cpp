/*
 * Collects one kind of detail about a document and sends it in a reply that has room for every
 * kind. execute checks the right to read first, then load fills the lists for the requested type,
 * and the same reply is sent either way. The type goes back with the lists, so the client can tell
 * which one was meant.
 */
#include "Commands/DocCommands/docinfocommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/doclistentries.h"
#include "Cache/documentscache.h"
#include "Cache/docversioninfo.h"
#include "Cache/docversionscache.h"
#include "Cache/historycache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/subscribeinfo.h"
#include "CmdCreator/listingreplies.h"
#include "DocMgr/docmgr.h"
#include "agreements/agreementfileinfo.h"
#include "agreements/agreementsheet.h"
#include "records/agreementinfo.h"
#include "records/conclusioninfo.h"
#include "records/cumulstatementinfo.h"
#include "records/sessionuserinfo.h"

namespace {

// Every list of the answer; only the requested one is ever filled.
struct Lists
{
    QList<DocVersionAuthorInfo> versions;
    QList<UserPermission> permissions;
    QList<QSharedPointer<SubscriberEntry>> subscribers;
    // Shared by the History and CheckHistory types, which fill it from different calls; only the
    // type in the reply tells them apart.
    QList<HistoryItem> history;
    QList<DocAttachmentEntry> children;
    QList<DocLinkEntry> links;
    QList<ConclusionInfo> conclusions;
    QList<AgreementInfo> agreements;
    QList<AgreementFileInfo> docAgreements;
    DocumentsCache::RowList statementRows;
};

// Fills lists in place and checks no general right to read, so the caller must have done that. A
// new type needs its case here as well as its list in the reply.
void load(Lists& lists, qint64 docId, int type, const SessionUserInfo& user)
{
    DocumentsCache* documents = DocumentsCache::instance();
    switch (type) {
    case DocInfoCommand::Permissions:
        lists.permissions = PermissionsMgr::instance()->getPermissionsList(docId);
        break;
    case DocInfoCommand::Versions:
        lists.versions = DocVersionsCache::instance()->getVersionsWithAuthors(docId);
        break;
    case DocInfoCommand::History:
        lists.history = HistoryCache::instance()->getHistoryTexts(docId);
        break;
    case DocInfoCommand::Children:
        lists.children = documents->getChildrenInfo(docId);
        break;
    case DocInfoCommand::Subscribers:
        lists.subscribers = documents->getDocSubscribers(docId);
        break;
    case DocInfoCommand::CheckHistory:
        lists.history = HistoryCache::instance()->getCheckHistory(docId);
        break;
    case DocInfoCommand::Links:
        // The only list here whose lookup also takes the user.
        lists.links = documents->getDocLinksInfo(docId, user);
        break;
    case DocInfoCommand::Conclusions:
        lists.conclusions = documents->getDocConclusionsInfo(docId);
        break;
    // The one type that fills two lists, agreements and docAgreements, from a single call.
    case DocInfoCommand::Agreements:
        // A sheet that cannot be read answers with what was read.
        AgreementSheet::loadAgreements(docId, lists.agreements, lists.docAgreements);
        break;
    case DocInfoCommand::CumulativeStatement:
        documents->getCumulativeStatementColumns(docId, lists.statementRows, false);
        break;
    // Numbers without a tab, such as 7 or 10, end here and leave every list empty.
    default:
        break;
    }
}

} // namespace

DocInfoCommand::DocInfoCommand(qint64 docId, int type)
    : m_docId(docId)
    , m_type(type)
{
}

void DocInfoCommand::execute()
{
    Lists lists;
    // No refusal is sent when this fails. The lists stay empty and the reply goes out as usual, so
    // adding an error answer here would tell the client that the document exists.
    if (DocMgr::canRead(m_docId, context().user))
        load(lists, m_docId, m_type, context().user);
    emit signalSendCmd(socket, CmdCreator::docInfo(lists.versions, lists.permissions, lists.subscribers,
                                                   lists.history, lists.children, lists.links, lists.conclusions,
                                                   lists.agreements, lists.docAgreements, lists.statementRows,
                                                   m_docId, m_type, CacheRecordSources()));
}

QString GetDocInfoCmdFactory::name()
{
    return QStringLiteral("command::get_doc_info");
}

Command* GetDocInfoCmdFactory::create(const QDomElement& request)
{
    // A missing or non-numeric type reads as 0, which has no tab and so answers with empty lists.
    return new DocInfoCommand(request.attribute(QStringLiteral("id")).toLongLong(),
                              request.attribute(QStringLiteral("type")).toInt());
}

SessionSource GetDocInfoCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
