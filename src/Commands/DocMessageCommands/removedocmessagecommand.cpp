#include "Commands/DocMessageCommands/removedocmessagecommand.h"

#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/docmessagereplies.h"
#include "Commands/DocMessageCommands/docmessagerules.h"
#include "Commands/DocMessageCommands/messagecommandframe.h"
#include "DocMgr/docmgr.h"
#include "logging.h"
#include "records/sessionuserinfo.h"

RemoveDocMessageCommand::RemoveDocMessageCommand(const QString& sessionId, qint64 messageId)
    : m_sessionId(sessionId)
    , m_messageId(messageId)
{
}

RemoveDocMessageCommand::~RemoveDocMessageCommand() = default;

void RemoveDocMessageCommand::execute()
{
    MessageCommandFrame frame;
    if (!frame.open(*this, m_sessionId, QStringLiteral("RemoveDocMessageCommand")))
        return;
    const SessionUserInfo& session = frame.session();

    DocMgr::DocMessageHead head;
    bool readFailed = false;
    const bool found = DocMgr::findDocMessage(m_messageId, &head, &readFailed);
    // A message that could not be read is not known to be gone.
    if (readFailed) {
        LOG_ERR << DB_ERR << "document message not read:" << m_messageId;
        emit signalSendCmd(socket, CmdCreator::informationError(DocMessageRules::kNotStored, true));
        return;
    }
    if (!found) {
        emit signalSendCmd(socket, CmdCreator::deleteDocMessage(m_messageId));
        frame.done();
        return;
    }
    if (head.id_from != session.id && !DocMessageRules::administers(session)) {
        emit signalSendCmd(socket, CmdCreator::informationError(DocMessageRules::kNotPermitted, true));
        return;
    }
    finishLater();
    DocMgr::deleteDocMessage(m_messageId, this, [this, frame](QueuedWrite::Outcome outcome) {
        if (outcome == QueuedWrite::Outcome::Stored) {
            emit signalSendCmd(socket, CmdCreator::deleteDocMessage(m_messageId));
            frame.done();
        } else {
            LOG_ERR << DB_ERR << "document message not deleted:" << m_messageId;
            emit signalSendCmd(socket, CmdCreator::informationError(DocMessageRules::kNotStored, true));
        }
        emit finished();
    });
}

QString RemoveDocMessageCmdFactory::name()
{
    return QStringLiteral("command::delete_doc_message");
}

Command* RemoveDocMessageCmdFactory::create(const QDomElement& request)
{
    return new RemoveDocMessageCommand(request.attribute(QStringLiteral("session_id")),
                                       request.attribute(QStringLiteral("id")).toLongLong());
}
