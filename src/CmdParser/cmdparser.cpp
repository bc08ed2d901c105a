/*
 * Finds the command for a request by the tag of its root element, in one table for text requests
 * and another for requests that end an upload. readRequest() scans the text first, builds a tree
 * only when the scan allows it, and records a refusal instead of logging it. create() then stops
 * on a refused request, looks up the factory, fills the frame's session and has the factory make
 * the command. parse() joins these two steps, while parseFileCommand() does its own lookup in the
 * upload table. The tables are filled in the constructor and own their factories.
 */
#include "cmdparser.h"

#include "Commands/AgreementCommands/notificationcommands.h"
#include "Commands/AgreementCommands/resultcommands.h"
#include "Commands/AgreementCommands/sheetcommands.h"
#include "Commands/AgreementCommands/templatecommands.h"
#include "Commands/icommandsfactory.h"
#include "Commands/ifilecommandsfactory.h"
#include "Commands/CoreCommands/isalivecommand.h"
#include "Commands/CoreCommands/logincommand.h"
#include "Commands/CoreCommands/logmessagecommand.h"
#include "Commands/CoreCommands/logoutcommand.h"
#include "Commands/DocCommands/checkdocnamecommand.h"
#include "Commands/DocCommands/checkdocpathcommand.h"
#include "Commands/DocCommands/docinfocommand.h"
#include "Commands/DocCommands/finddocbypathcommand.h"
#include "Commands/DocCommands/getattachmentscommand.h"
#include "Commands/DocCommands/getfolderdatabreadcrumbscommand.h"
#include "Commands/DocCommands/getfolderdatacommand.h"
#include "Commands/DocCommands/getfolderstructurecommand.h"
#include "Commands/DocCommands/getlastversionsfordiffrcommand.h"
#include "Commands/DocCommands/getfolderbytypecommand.h"
#include "Commands/DocCommands/showitemcommand.h"
#include "Commands/DocCommands/showsrcitemcommand.h"

#include "Commands/CreateCommands/constructionobjectcommands.h"
#include "Commands/CreateCommands/createdoclinkcommand.h"
#include "Commands/CreateCommands/createfoldercommand.h"
#include "Commands/UserCommands/remoteusercommands.h"
#include "Commands/UserCommands/userscachecommands.h"
#include "Commands/UserCommands/usersreportcommands.h"
#include "Commands/DocMessageCommands/createdocmessagecommand.h"
#include "Commands/EstimateCommands/createfilecommand.h"
#include "Commands/EstimateCommands/createsmetattachmentcommand.h"
#include "Commands/EstimateCommands/sendusersmetsinfocommand.h"
#include "Commands/DocMessageCommands/getdvkcheckinginfocommand.h"
#include "Commands/DocMessageCommands/removedocmessagecommand.h"
#include "Commands/InfoCommands/getaccessjournalinfocommand.h"
#include "Commands/InfoCommands/getfilialscommand.h"
#include "Commands/InfoCommands/getusersandgroupscommand.h"
#include "Commands/InfoCommands/showlastnewscommand.h"
#include "Commands/UploadCommands/createdoccommand.h"
#include "Commands/UploadCommands/createdocversioncommand.h"

#include "Commands/EditCommands/changepasswordcommand.h"
#include "Commands/EditCommands/checkinginfocommands.h"
#include "Commands/EditCommands/deletedoccommand.h"
#include "Commands/EditCommands/editcheckcommand.h"
#include "Commands/EditCommands/editconstructioncommands.h"
#include "Commands/EditCommands/editdoccommands.h"
#include "Commands/EditCommands/replacedoccommand.h"
#include "Commands/EditCommands/sendtrackingkeycommand.h"
#include "Commands/EditCommands/setpermissionscommand.h"
#include "Commands/EditCommands/subscriptioncommands.h"

// Conclusions and the checking report
#include "Commands/ConclusionCommands/createconclusioncommand.h"
#include "Commands/ConclusionCommands/deleteconclusioncommand.h"
#include "Commands/ConclusionCommands/editconclusioncommand.h"
#include "Commands/ConclusionCommands/getdataforcheckingreport.h"
#include "Commands/ConclusionCommands/sendconclusioncommand.h"
#include "Commands/ConclusionCommands/setreconcilementcommand.h"

#include "CmdParser/rootsession.h"
#include "logging.h"
#include "requestlog.h"
#include "warehouse/commands/createwealthlistcommand.h"
#include "warehouse/commands/materialcommands.h"
#include "warehouse/commands/storagecommands.h"
#include "warehouse/commands/wealthchangecommands.h"
#include "warehouse/commands/wealthlistcommands.h"

// Cumulative statements
#include "Commands/CumulStatementCommands/cumulrowcommands.h"
#include "Commands/CumulStatementCommands/cumulstatementcommands.h"

#include <QSet>

namespace {

// Every command factory of the server. Each subsystem adds its factories
// here, and nowhere else.
QList<ICommandsFactory*> registeredCommandFactories()
{
    // Each call makes a new set of factories, and the raw pointers belong to whoever receives the
    // list, here the parser's constructor. The order matters only when two factories return the
    // same name(), where the later one wins.
    return {
        // Session commands
        new LoginCommandFactory,
        new LogoutCommandFactory,
        new IsAliveCommandFactory,
        new LogMessageCommandFactory,
        // Document messages
        new CreateMessageCmdFactory,
        new RemoveDocMessageCmdFactory,
        new GetDocDvkCheckingInfoCmdFactory,
        // Browsing the tree, a document's information, locating documents
        new GetFolderDataCmdFactory,
        new GetFolderDataBreadCrumbsCmdFactory,
        new GetFolderStructureCmdFactory,
        new CreateGetSpecificFolderCmdFactory,
        new GetDocInfoCmdFactory,
        new GetAttachmentsCmdFactory,
        new GetLastVersionsForDiffrCmdFactory,
        new ShowItemCmdFactory,
        new ShowSrcItemCmdFactory,
        new FindDocByPathCmdFactory,
        new CheckDocPathCmdFactory,
        new CheckDocNameCmdFactory,

        // News, users and branches lists, access journal
        new ShowLastNewsCmdFactory,
        new GetUsersAndGroupsCmdFactory,
        new GetFilialsCmdFactory,
        new GetAccessJournalInfoCmdFactory,

        // Users: remote management, the administration GUI's cache requests, reports
        new GetGroupsWithUsersCmdFactory,
        new GetGroupUsersCmdFactory,
        new CreateUserCmdFactory,
        new ChangeUserPasswordCmdFactory,
        new RemoveUserCmdFactory,
        new EditUserCmdFactory,
        new AddUserToCacheCmdFactory,
        new UpdateUserInCacheCmdFactory,
        new CopyUsersInCacheCmdFactory,
        new ChangeUserPasswordInCacheCmdFactory,
        new DeleteUsersFromCacheCmdFactory,
        new MoveUsersInCacheCmdFactory,
        new RootPermsCmdFactory,
        new UpdateBackupTimerCmdFactory,
        new GetAccessUsersReportDataCmdFactory,
        new GetBasesUsersReportDataCmdFactory,

        // Adding to the tree: folders, links, buildings and contracts
        new CreateFolderCmdFactory,
        new CreateLinkCmdFactory,
        new CreateBuildingCmdFactory,
        new CreateContractCmdFactory,

        // Users' estimates
        new SendUserSmetsCmdFactory,

        // Approval sheets: rows, results and marks, templates, sending a stage
        new CreateAgreementCmdFactory,
        new DeleteAgreementsCmdFactory,
        new UpdateCommentsAgreementCmdFactory,
        new RemoveDocAgreementCmdFactory,
        new ChangeVersionStageAgreementCmdFactory,
        new ResulAgreeAgreementCmdFactory,
        new UpdateECPAgreementCmdFactory,
        new GetTemplateListAgreementCmdFactory,
        new GetTemplateAgreementCmdFactory,
        new SaveTemplateAgreementCmdFactory,
        new AddTemplateFolderAgreementCmdFactory,
        new RemoveTemplateAgreementCmdFactory,
        new UpdateTemplatePermissionAgreementCmdFactory,
        new AddTemplateAgreementCmdFactory,
        new SendNotificationAgreementCmdFactory,
        new StopSendingNotificationsAgreementCmdFactory,

        // Changing documents: edits, moves, deletions, permissions,
        // subscriptions, notification settings, passwords, checking time
        new EditDocCmdFactory,
        new EditDocLinkCmdFactory,
        new EditDocVersionCmdFactory,
        new ReplaceDocCmdFactory,
        new DeleteDocCmdFactory,
        new SetPermissionsCmdFactory,
        new SetSubscribeCmdFactory,
        new ShowNotificationSettingsCmdFactory,
        new SaveNotificationSettingsCmdFactory,
        new ChangePasswordCmdFactory,
        new SendTrackingKeyCmdFactory,
        new EditBuildingCmdFactory,
        new EditPlanCmdFactory,
        // The checking workflow: the check edit and the checking tab
        new EditCheckCmdFactory,
        new GetCheckingInfoCmdFactory,
        new GetIncludedDocsInfoCmdFactory,

        // The warehouse: storages, material values, materials
        new CreateStorageCmdFactory,
        new GetStoragesListCmdFactory,
        new ChangeStorageCmdFactory,
        new RemoveStoragesCmdFactory,
        new CreateWealthListCmdFactory,
        new GetWealthListCmdFactory,
        new RemoveWealthCmdFactory,
        new ChangeWealthCmdFactory,
        new AppendWealthCmdFactory,
        new ImportWealthCmdFactory,
        new GetFactCmdFactory,
        new CreateMaterialCmdFactory,
        new GetMaterialsListCmdFactory,
        new RemoveMaterialsCmdFactory,
        new ChangeMaterialCmdFactory,
        new UpdateDependHashCmdFactory,

        // Cumulative statements: the statement, its listings, rows and columns
        new CreateCumulativeStatementCmdFactory,
        new GetFolderDataCumulativeStatementCmdFactory,
        new GetEstimatesDataCumulativeStatementCmdFactory,
        new CreateEstimatesCumulativeStatementCmdFactory,
        new UpdateCumulStateCmdFactory,
        new ShowChangesCumulStateCmdFactory,
        new RemoveEstimatesCumulativeStatementCmdFactory,
        new GetEstimatesForConnectCmdFactory,
        new CreateTextRowCmdFactory,
        new CutAndPasteRowCmdFactory,
        new CreateConnectionCmdFactory,
        new BreakConnectionCmdFactory,

        // Conclusions on checked items and the checking report
        new EditConclusionCmdFactory,
        new DeleteConclusionCmdFactory,
        new SetReconcilementCmdFactory,
        new SendConclusionCmdFactory,
        new GetCheckingReportDataCmdFactory,
    };
}

// Every file-command factory of the server (the requests that end an upload).
QList<IFileCommandsFactory*> registeredFileCommandFactories()
{
    // These go into a table of their own, so a root listed here is not found by create(), nor one
    // of the list above by parseFileCommand().
    return {
        // Documents and versions made of the uploaded file
        new CreateDocCmdFactory,
        new CreateDocVersionCmdFactory,
        // Exported files and estimate attachments
        new CreateFileCommmandFactory,
        new CreateSmetAttachmentFactory,
        // Conclusions: a new one, and one sent with its approval sheet
        new CreateConclusionCmdFactory,
        new SendConclusionFileCmdFactory,
    };
}

// Sent by the administration tools without a session.
const QSet<QString>& loopbackOnlyRoots()
{
    // Built on the first call and shared afterwards; the language makes that first initialization
    // thread-safe, which matters because readRequest() may run on several threads. Tags are
    // compared exactly, case included, so an entry must match its factory's name() to have an
    // effect.
    static const QSet<QString> roots{
        QStringLiteral("command::add_user_to_cache"),
        QStringLiteral("command::update_users_in_cache"),
        QStringLiteral("command::delete_users_from_cache"),
        QStringLiteral("command::copy_users_in_cache"),
        QStringLiteral("command::move_users_in_cache"),
        QStringLiteral("command::change_user_password_in_cache"),
        QStringLiteral("command::set_root_perms"),
        QStringLiteral("command::update_backup_timer"),
    };
    return roots;
}

// A root given twice keeps the later factory; the earlier one is deleted.
template <typename Factory>
void registerFactories(QHash<QString, Factory*>& table, const QList<Factory*>& factories)
{
    for (Factory* factory : factories) {
        // operator[] inserts a null entry for a new root, and deleting null does nothing, so first
        // and repeated registrations share the same lines. The reference stays valid because the
        // table gets no other insertion before entry is assigned.
        Factory*& entry = table[factory->name()];
        // The same pointer listed twice under one root must not be deleted, or the table would
        // keep a dangling factory.
        if (entry != factory)
            delete entry;
        entry = factory;
    }
}

// Logged, or handed to the caller that logs it.
void refuse(const QString& reason, QString* refusal)
{
    // The reason goes to one place only: a caller that passes a pointer has to log it, since
    // nothing is written here in that case.
    if (refusal)
        *refusal = reason;
    else
        LOG_ERR << qPrintable(reason);
}

// The factory registered under the root's tag, or null (refused).
template <typename Factory>
Factory* factoryFor(const QHash<QString, Factory*>& table, const QDomElement& root, QString* refusal = nullptr)
{
    // value() returns null for an unknown tag without adding an entry, so the table stays
    // unchanged and can be read from several threads. A text that was no XML arrives here as a
    // null element with an empty tag and is reported as an invalid tag.
    Factory* factory = table.value(root.tagName());
    if (!factory)
        refuse(QStringLiteral("invalid tag: \"%1\"").arg(Utils::requestTextForLog(root.tagName())), refusal);
    return factory;
}

// The root of a request that has no tree, as much as its command needs of it
// to be refused: the tag and the session.
QDomElement rootAlone(QDomDocument& document, const CmdParser::Request& request)
{
    // The document comes from the caller because it must outlive the returned element, which is
    // only a handle into it.
    QDomElement root = document.createElement(request.root);
    // Without an id the attribute is left out; describeSession() then reads an empty string, just
    // as it does for a full tree that has no session_id.
    if (!request.sessionId.isEmpty())
        root.setAttribute(QStringLiteral("session_id"), request.sessionId);
    document.appendChild(root);
    return root;
}

// What the frame needs of the request, as its factory declares it.
template <typename Factory>
void describeSession(const Factory& factory, const QDomElement& root, CommandFrame::Session* session)
{
    // Callers that run the command without a frame pass null, and nothing is recorded for them.
    if (!session)
        return;
    session->source = factory.sessionSource();
    // The id is copied as the client sent it; it is not checked here, only handed to the frame
    // along with where the session is to be taken from.
    session->requestSessionId = root.attribute(QStringLiteral("session_id"));
}

} // namespace

CmdParser* CmdParser::instance()
{
    // Constructed once, on the first call, even if several threads arrive together. It is
    // destroyed at process exit, and its factories with it.
    static CmdParser parser;
    return &parser;
}

// Delegates to the public constructor, so the server's own factories are registered by the same
// rules as any given list.
CmdParser::CmdParser()
    : CmdParser(registeredCommandFactories(), registeredFileCommandFactories())
{
}

CmdParser::CmdParser(const QList<ICommandsFactory*>& commandFactories,
                     const QList<IFileCommandsFactory*>& fileCommandFactories, QObject* parent)
    : QObject(parent)
{
    // The parameters have the same names as the members, so this-> is what selects the tables;
    // without it the name would mean the incoming list.
    registerFactories(this->commandFactories, commandFactories);
    registerFactories(this->fileCommandFactories, fileCommandFactories);
}

CmdParser::~CmdParser()
{
    // Factories replaced during registration were deleted at that point, so the tables hold just
    // the ones still to be freed.
    qDeleteAll(commandFactories);
    qDeleteAll(fileCommandFactories);
}

bool CmdParser::isSafeXml(const QString& text, QString* reason)
{
    return SafeXml::isSafe(text, reason);
}

bool CmdParser::isLoopbackOnly(const QString& root)
{
    return loopbackOnlyRoots().contains(root);
}

bool CmdParser::isLoopback(const QHostAddress& peer)
{
    // A listener on every address sees IPv4 peers as IPv4-mapped IPv6.
    bool isIPv4 = false;
    const quint32 ipv4 = peer.toIPv4Address(&isIPv4);
    // An IPv4-mapped peer is rebuilt as a plain IPv4 address before the test, so a local client
    // counts as loopback whichever form the listener reports. A native IPv6 peer has no IPv4 form
    // and is tested as it is.
    return isIPv4 ? QHostAddress(ipv4).isLoopback() : peer.isLoopback();
}

int CmdParser::maxAttributes()
{
    return SafeXml::maxAttributes();
}

CmdParser::Request CmdParser::readRequest(const QString& text, const QHostAddress& peer)
{
    Request request;
    QString reason;
    // Only two of the four results go on to the loopback check below. Unsafe text returns refused,
    // with no root or tree. Text that is no XML returns with refused still false and no reason;
    // its empty root then fails the factory lookup in create().
    switch (SafeXml::scan(text, &reason)) {
    case SafeXml::Scan::Unsafe:
        request.refusal = QStringLiteral("request refused: %1 \"%2\"").arg(reason, Utils::requestTextForLog(text));
        request.refused = true;
        return request;
    case SafeXml::Scan::NotXml:
        return request;
    case SafeXml::Scan::TooManyNodes:
        // Counted, never built: the root's start tag tells what it is.
        request.tooManyNodes = true;
        // The reason is stored but refused stays false: the request can still reach its factory,
        // whose createRefused() may answer the client. create() uses this reason only when the
        // factory offers no such answer.
        request.refusal = QStringLiteral("request refused: %1 \"%2\"").arg(reason, Utils::requestTextForLog(text));
        request.root = RootSession::tagIn(text);
        request.sessionId = RootSession::idIn(text);
        break;
    case SafeXml::Scan::Safe:
        // Reached only after the scan has passed the text, so the limits are applied before any
        // node is allocated.
        request.document.setContent(text, false);
        request.root = request.document.documentElement().tagName();
        break;
    }
    // Stored in the request because create() needs it later and is not given the peer's address.
    request.loopback = isLoopback(peer);
    // The root found in an oversized text is checked here as well, so having too many nodes does
    // not get a request round the rule. For example, "command::set_root_perms" from a remote peer
    // ends up refused, and this reason replaces the one about the nodes.
    if (isLoopbackOnly(request.root) && !request.loopback) {
        request.refusal = QStringLiteral("request refused: taken only from the local machine: \"%1\" peer: \"%2\"")
                              .arg(request.root, peer.toString());
        request.refused = true;
    }
    return request;
}

Command* CmdParser::create(const Request& request, CommandFrame::Session* session, QString* refusal)
{
    // Comes before any lookup, so a refused request neither touches the session nor reaches a
    // factory, even when its root is a known one.
    if (request.refused) {
        refuse(request.refusal, refusal);
        return nullptr;
    }
    // Declared outside the choice below so that a root made by rootAlone() stays valid until the
    // function returns. It stays empty when the request has its own tree.
    QDomDocument alone;
    const QDomElement root =
        request.tooManyNodes ? rootAlone(alone, request) : request.document.documentElement();
    ICommandsFactory* factory = factoryFor(commandFactories, root, refusal);
    if (!factory)
        return nullptr;
    describeSession(*factory, root, session);
    if (session) {
        // Must follow describeSession(), which sets the general source; for a local peer the
        // factory may name another one, depending on the root. Done earlier, this choice would be
        // overwritten.
        if (request.loopback)
            session->source = factory->sessionSourceFromLoopback(root);
        session->logsRefusal = factory->logsInvalidSession();
        session->logForm = factory->logForm();
    }
    // From here the session is already filled, so a caller must test the returned command and not
    // take a filled session as a sign of success.
    if (!request.tooManyNodes)
        return factory->create(root);
    // The root holds only a tag and perhaps a session id, so the ordinary create() would have no
    // content to read. When a command does come back, the stored reason is neither logged nor
    // handed over.
    Command* refused = factory->createRefused();
    if (!refused)
        refuse(request.refusal, refusal);
    return refused;
}

Command* CmdParser::createRefused(const Request& request)
{
    // A request refused while being read gets no answering command, unlike one that is only too
    // large.
    if (request.refused)
        return nullptr;
    QDomDocument alone;
    const QDomElement root = request.tooManyNodes ? rootAlone(alone, request) : request.document.documentElement();
    // Looks the table up directly instead of through factoryFor(), so an unknown root gives null
    // without a log line. No session is filled here either.
    ICommandsFactory* factory = commandFactories.value(root.tagName());
    return factory ? factory->createRefused() : nullptr;
}

Command* CmdParser::parse(const QString& text, const QHostAddress& peer, CommandFrame::Session* session)
{
    // Both steps run on the calling thread. No refusal pointer is passed, so the reasons create()
    // finds go to the log.
    return create(readRequest(text, peer), session);
}

Command* CmdParser::parseFileCommand(const QString& text, const QString& filePath, const QHostAddress& peer,
                                     CommandFrame::Session* session)
{
    const Request request = readRequest(text, peer);
    // Both cases end here with a log line, since an upload has no step that makes an answering
    // command. Text that is no XML has neither flag set and is caught by the lookup below.
    if (request.refused || request.tooManyNodes) {
        refuse(request.refusal, nullptr);
        return nullptr;
    }
    const QDomElement root = request.document.documentElement();
    IFileCommandsFactory* factory = factoryFor(fileCommandFactories, root);
    if (!factory)
        return nullptr;
    // Only the session source and id are filled for an upload; the loopback source and the logging
    // fields that create() sets keep the values the caller gave them.
    describeSession(*factory, root, session);
    return factory->create(root, filePath);
}

QStringList CmdParser::roots() const
{
    // Taken from a QHash, so the order is unspecified and a caller that shows or compares the list
    // has to sort it. The same holds for fileRoots().
    return commandFactories.keys();
}

QStringList CmdParser::fileRoots() const
{
    return fileCommandFactories.keys();
}
