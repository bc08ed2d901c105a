/*
 * Deletes a document message on behalf of its sender or an administering user. The execute()
 * method reads the message's head first and answers at once when it is unreadable, absent or not
 * the user's to delete. Otherwise it queues the deletion, and the callback sends the answer and
 * ends the command.
 */
#include "Commands/DocMessageCommands/removedocmessagecommand.h"

#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/docmessagereplies.h"
#include "Commands/DocMessageCommands/docmessagerules.h"
#include "DocMgr/docmgr.h"
#include "logging.h"
#include "records/sessionuserinfo.h"

RemoveDocMessageCommand::RemoveDocMessageCommand(qint64 messageId)
    : m_messageId(messageId)
{
}

RemoveDocMessageCommand::~RemoveDocMessageCommand() = default;

void RemoveDocMessageCommand::execute()
{
    const SessionUserInfo& session = context().user;

    DocMgr::DocMessageHead head;
    bool readFailed = false;
    const bool found = DocMgr::findDocMessage(m_messageId, &head, &readFailed);
    // A message that could not be read is not known to be gone.
    if (readFailed) {
        LOG_ERR << DB_ERR << "document message not read:" << m_messageId;
        refuse(CmdCreator::informationError(DocMessageRules::kNotStored, true));
        return;
    }
    if (!found) {
        // A message already gone gets the same reply as a successful deletion, so repeating a
        // request does no harm.
        emit signalSendCmd(socket, CmdCreator::deleteDocMessage(m_messageId));
        return;
    }
    // Being the sender or administering is enough by itself; the refusal needs both to fail.
    if (head.id_from != session.id && !DocMessageRules::administers(session)) {
        refuse(CmdCreator::informationError(DocMessageRules::kNotPermitted, true));
        return;
    }
    // Announced before the deletion is queued, because the callback still uses this command's
    // socket and id after execute() has returned.
    finishLater();
    DocMgr::deleteDocMessage(m_messageId, this, [this](QueuedWrite::Outcome outcome) {
        if (outcome == QueuedWrite::Outcome::Stored) {
            emit signalSendCmd(socket, CmdCreator::deleteDocMessage(m_messageId));
        } else {
            LOG_ERR << DB_ERR << "document message not deleted:" << m_messageId;
            refuse(CmdCreator::informationError(DocMessageRules::kNotStored, true));
        }
        // Both outcomes end here, after their reply; an early return added above would leave the
        // command unfinished.
        emit finished();
    });
}

// The message commands' lines name the user.
bool RemoveDocMessageCommand::logsUserId() const
{
    return true;
}

QString RemoveDocMessageCmdFactory::name()
{
    return QStringLiteral("command::delete_doc_message");
}

Command* RemoveDocMessageCmdFactory::create(const QDomElement& request)
{
    return new RemoveDocMessageCommand(request.attribute(QStringLiteral("id")).toLongLong());
}

SessionSource RemoveDocMessageCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
