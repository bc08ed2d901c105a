/*
 * Wraps the session check, the document check and the log lines around a message command's work. A
 * successful open() has to come first, since it fills the name, the session copy and the timer
 * that the other methods read.
 */
#include "Commands/DocMessageCommands/messagecommandframe.h"

#include "Commands/DocMessageCommands/docmessagerules.h"
#include "Commands/command.h"
#include "sessions/sessionregistry.h"

bool MessageCommandFrame::open(Command& command, const QString& sessionId, const QString& name)
{
    if (!command.checkSession(sessionId))
        return false;
    m_name = name;
    m_session = SessionRegistry::instance()->getSession(sessionId);
    Command::writeCommandLog(QStringLiteral("%1 start\t%2").arg(m_name).arg(m_session.id));
    m_elapsed.start();
    return true;
}

bool MessageCommandFrame::reaches(Command& command, qint64 docId) const
{
    const QString refusal = DocMessageRules::documentRefusal(docId, m_session);
    if (refusal.isEmpty())
        return true;
    emit command.signalSendCmd(command.socket, refusal);
    return false;
}

void MessageCommandFrame::done() const
{
    // Qt leaves elapsed() undefined for a timer that was never started, so this needs an open()
    // that returned true.
    Command::writeCommandLog(
        QStringLiteral("%1 done\t%2\t%3").arg(m_name).arg(m_elapsed.elapsed()).arg(m_session.id));
}
