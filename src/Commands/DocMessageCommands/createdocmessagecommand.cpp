#include "Commands/DocMessageCommands/createdocmessagecommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/documentscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/docmessagereplies.h"
#include "Commands/DocMessageCommands/docmessageletter.h"
#include "Commands/DocMessageCommands/docmessagerules.h"
#include "DocMgr/docmgr.h"
#include "Notifications/mailthread.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"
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
    if (!(DocMessageRules::administers(session) || current.checking_on)
        || !DocMessageRules::recipientExists(m_toId)) {
        refuse(CmdCreator::informationError(DocMessageRules::kNotPermitted, true));
        return;
    }

    const QDateTime now = QDateTime::currentDateTime();
    DocMessageInfo message;
    message.id = cache->nextDocMessageId();
    message.date = now.toString(QStringLiteral("yyyyMMddhhmmss"));
    message.id_from = session.id;
    message.id_to = m_toId;
    message.message = m_message;

    QueuedWrite::Unit unit(nullptr);
    addFiles(session, message, unit.group());
    unit.add(new SqlInsertCommand(QStringLiteral("doc_messages"),
                                  {QStringLiteral("id"), QStringLiteral("doc_id"), QStringLiteral("date"),
                                   QStringLiteral("id_from"), QStringLiteral("id_to"), QStringLiteral("message")},
                                  {message.id, m_docId, message.date, message.id_from, message.id_to,
                                   message.message}));
    DvkCheckingInfo record;
    const bool changed = changedChecking(session, current, &record);
    if (changed) {
        unit.add(new SqlReplaceCommand(QStringLiteral("doc_dvk_checking"),
                                       {QStringLiteral("doc_id"), QStringLiteral("id_from"), QStringLiteral("id_to"),
                                        QStringLiteral("checking_on")},
                                       {m_docId, record.id_from, record.id_to, record.checking_on ? 1 : 0}));
        cache->setDvkChecking(m_docId, record);
    }
    const qint64 docId = m_docId;
    const bool stored = unit.finish([changed, docId, current] {
        if (changed)
            DocumentsCache::instance()->setDvkChecking(docId, current);
    });
    if (!stored) {
        LOG_ERR << DB_ERR << "document message not stored:" << message.id << "document:" << m_docId;
        refuse(CmdCreator::informationError(DocMessageRules::kNotStored, true));
        return;
    }

    const mail letter = docMessageLetter(m_docId, message, session.root, now);
    if (!letter.isEmpty())
        MailThread::instance()->addMails({letter});
    emit signalSendCmd(socket, answer(message, cache->getDvkChecking(m_docId)));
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

void CreateDocMessageCommand::addFiles(const SessionUserInfo&, DocMessageInfo&, SqlGroupCommand*)
{
}

bool CreateDocMessageCommand::changedChecking(const SessionUserInfo& session, const DvkCheckingInfo& current,
                                              DvkCheckingInfo* record) const
{
    if (DocMessageRules::administers(session)) {
        record->id_from = session.id;
        record->id_to = m_toId;
        record->checking_on = m_statusOn;
        return true;
    }
    if (session.hasRight(RightsMask::AssignChecker) || session.hasRight(RightsMask::DoCheck)) {
        *record = current;
        placeRecipient(record);
        return true;
    }
    return false;
}

QString CreateDocMessageCommand::answer(const DocMessageInfo& message, const DvkCheckingInfo& checking) const
{
    return CmdCreator::createDocMessage(m_docId, message, checking, CacheRecordSources());
}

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
void CreateResendDocMessageCommand::addFiles(const SessionUserInfo& session, DocMessageInfo& message,
                                             SqlGroupCommand* group)
{
    if (!m_withAttaches)
        return;
    for (const DocMessageInfo& received : DocMgr::getDocMessages(m_docId, session)) {
        if (received.id_to != session.id)
            continue;
        message.files = received.files;
        for (const AttachmentInfo& file : qAsConst(message.files))
            group->addCommand(new SqlInsertCommand(QStringLiteral("doc_message_files"),
                                                   {QStringLiteral("message_id"), QStringLiteral("file_id")},
                                                   {message.id, file.id}));
        return;
    }
}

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
