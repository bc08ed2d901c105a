/*
 * Stores a message about a document, optionally with a changed DVK checking record, then mails the
 * recipient and replies. execute checks and prepares everything, DocMgr queues the write, and
 * stored handles its outcome. The resend form keeps this sequence and overrides only the steps
 * that choose files, checking record, answer and log name. The factory picks the form from the
 * request.
 */
#include "Commands/DocMessageCommands/createdocmessagecommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/documentscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/docmessagereplies.h"
#include "Commands/DocMessageCommands/docmessageletter.h"
#include "Commands/DocMessageCommands/docmessagerules.h"
#include "DocMgr/docmgr.h"
#include "Notifications/mailthread.h"
#include "logging.h"
#include "records/docmessageinfo.h"
#include "records/dvkcheckinginfo.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"

CreateDocMessageCommand::CreateDocMessageCommand(qint64 docId, qint64 toId, const QString& message,
                                                 bool statusOn)
    : m_docId(docId)
    , m_toId(toId)
    , m_message(message)
    , m_statusOn(statusOn)
{
}

CreateDocMessageCommand::~CreateDocMessageCommand() = default;

void CreateDocMessageCommand::execute()
{
    const SessionUserInfo& session = context().user;
    const QString refusal = DocMessageRules::documentRefusal(m_docId, session);
    if (!refusal.isEmpty()) {
        refuse(refusal);
        return;
    }
    DocumentsCache* cache = DocumentsCache::instance();
    const DvkCheckingInfo current = cache->getDvkChecking(m_docId);
    // A user who does not administer may write only while checking is on. The recipient is tested
    // for administrators too.
    if (!(DocMessageRules::administers(session) || current.checking_on)
        || !DocMessageRules::recipientExists(m_toId)) {
        refuse(CmdCreator::informationError(DocMessageRules::kNotPermitted, true));
        return;
    }

    // One moment serves both the stored date and the letter, so the two agree even if the write is
    // slow.
    const QDateTime now = QDateTime::currentDateTime();
    DocMessageInfo message;
    message.id = cache->nextDocMessageId();
    // Fixed width with the year first, so sorting these texts sorts them by time. Without an AM/PM
    // mark hh is the 24-hour clock.
    message.date = now.toString(QStringLiteral("yyyyMMddhhmmss"));
    message.id_from = session.id;
    message.id_to = m_toId;
    message.message = m_message;

    addFiles(session, message);
    DvkCheckingInfo record;
    const bool changed = changedChecking(session, current, &record);
    // Must come before the write is queued: the callback uses this command, which has to outlive
    // execute until finished is emitted. The refusals above return before this and finish in the
    // ordinary way.
    finishLater();
    // A null record tells DocMgr that the message leaves the checking record alone. The callback
    // holds its own copies of message and now, since the locals are gone when it runs after
    // execute returns.
    DocMgr::createDocMessage(m_docId, message, changed ? &record : nullptr, this,
                             [this, message, now](QueuedWrite::Outcome outcome) {
                                 stored(message, now, outcome);
                                 emit finished();
                             });
}

// Runs from the write's callback, which emits finished afterwards whatever the outcome, so neither
// branch may emit it here.
void CreateDocMessageCommand::stored(const DocMessageInfo& message, const QDateTime& now,
                                     QueuedWrite::Outcome outcome)
{
    if (outcome != QueuedWrite::Outcome::Stored) {
        LOG_ERR << DB_ERR << "document message not stored:" << message.id << "document:" << m_docId;
        refuse(CmdCreator::informationError(DocMessageRules::kNotStored, true));
        return;
    }
    // Made only after a successful write, so nobody is notified of a message that was not kept. An
    // empty letter means the recipient has no address, and the reply is still sent.
    const mail letter = docMessageLetter(m_docId, message, context().user.root, now);
    if (!letter.isEmpty())
        MailThread::instance()->addMails({letter});
    // The checking record is read from the cache again, because the one execute read predates the
    // write.
    emit signalSendCmd(socket, answer(message, DocumentsCache::instance()->getDvkChecking(m_docId)));
}

QString CreateDocMessageCommand::logName() const
{
    return QStringLiteral("CreateDocMessageCommand");
}

// The message commands' lines name the user.
bool CreateDocMessageCommand::logsUserId() const
{
    return true;
}

// A plain message carries no files; the resend form overrides this.
void CreateDocMessageCommand::addFiles(const SessionUserInfo&, DocMessageInfo&)
{
}

bool CreateDocMessageCommand::changedChecking(const SessionUserInfo& session, const DvkCheckingInfo& current,
                                              DvkCheckingInfo* record) const
{
    // Tested first, so that m_statusOn counts even for an administrator who also holds one of the
    // rights below. This is the only branch that switches checking on or off.
    if (DocMessageRules::administers(session)) {
        record->id_from = session.id;
        record->id_to = m_toId;
        record->checking_on = m_statusOn;
        return true;
    }
    if (session.hasRight(RightsMask::AssignChecker) || session.hasRight(RightsMask::DoCheck)) {
        *record = current;
        // The record starts as a copy of the current one, so only the recipient's side moves and
        // checking_on is kept.
        placeRecipient(record);
        return true;
    }
    return false;
}

QString CreateDocMessageCommand::answer(const DocMessageInfo& message, const DvkCheckingInfo& checking) const
{
    return CmdCreator::createDocMessage(m_docId, message, checking, CacheRecordSources());
}

// The side depends on the recipient's rights, not the sender's. With a record from 3 to 7 and
// recipient 9, the result is 9 to 7 if 9 leads the checking, otherwise 3 to 9.
void CreateDocMessageCommand::placeRecipient(DvkCheckingInfo* record) const
{
    if (DocMessageRules::leadsChecking(m_toId))
        record->id_from = m_toId;
    else
        record->id_to = m_toId;
}

CreateResendDocMessageCommand::CreateResendDocMessageCommand(qint64 docId, qint64 toId, const QString& message,
                                                             bool statusOn, bool withAttaches)
    : CreateDocMessageCommand(docId, toId, message, statusOn)
    , m_withAttaches(withAttaches)
{
}

CreateResendDocMessageCommand::~CreateResendDocMessageCommand() = default;

QString CreateResendDocMessageCommand::logName() const
{
    return QStringLiteral("CreateResendDocMessageCommand");
}

// Only the newest message the user received counts, files or none.
void CreateResendDocMessageCommand::addFiles(const SessionUserInfo& session, DocMessageInfo& message)
{
    if (!m_withAttaches)
        return;
    // Stops at the first message addressed to the user, so it relies on getDocMessages listing the
    // newest first. If there is none, the new message goes without files.
    for (const DocMessageInfo& received : DocMgr::getDocMessages(m_docId, session)) {
        if (received.id_to != session.id)
            continue;
        message.files = received.files;
        return;
    }
}

// Always reports a change, and checking_on stays as it was because m_statusOn is not consulted.
bool CreateResendDocMessageCommand::changedChecking(const SessionUserInfo&, const DvkCheckingInfo& current,
                                                    DvkCheckingInfo* record) const
{
    *record = current;
    placeRecipient(record);
    return true;
}

QString CreateResendDocMessageCommand::answer(const DocMessageInfo& message, const DvkCheckingInfo& checking) const
{
    return CmdCreator::createResendDocMessage(m_docId, message, checking, CacheRecordSources());
}

QString CreateMessageCmdFactory::name()
{
    return QStringLiteral("command::create_doc_message");
}

// A missing or malformed number reads as 0, so a flag must be a non-zero number: resend="1"
// selects the resend form, resend="true" does not.
Command* CreateMessageCmdFactory::create(const QDomElement& request)
{
    const qint64 docId = request.attribute(QStringLiteral("doc_id")).toLongLong();
    const qint64 toId = request.attribute(QStringLiteral("to_id")).toLongLong();
    const QString message = request.attribute(QStringLiteral("message"));
    const bool statusOn = request.attribute(QStringLiteral("status_on")).toInt() != 0;
    if (request.attribute(QStringLiteral("resend")).toInt() != 0)
        return new CreateResendDocMessageCommand(docId, toId, message, statusOn,
                                                 request.attribute(QStringLiteral("with_attaches")).toInt() != 0);
    return new CreateDocMessageCommand(docId, toId, message, statusOn);
}

SessionSource CreateMessageCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
