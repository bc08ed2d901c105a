#include "isalivecommand.h"

#include "CmdCreator/cmdcreator.h"
#include "sessions/sessionregistry.h"

#include <QElapsedTimer>

IsAliveCommand::IsAliveCommand(const QString& sessionId)
    : m_sessionId(sessionId)
{
}

// Answers an unknown session itself rather than through checkSession: a
// keep-alive for a gone session is routine, not an error worth a log line.
void IsAliveCommand::execute()
{
    writeCommandLog(QStringLiteral("IsAliveCommand start"));
    QElapsedTimer elapsed;
    elapsed.start();

    SessionRegistry* registry = SessionRegistry::instance();
    const QString answer = registry->updateUserActivity(m_sessionId)
                               ? CmdCreator::isAlive()
                               : CmdCreator::sessionNotFound(registry->isSessionDisplaced(m_sessionId));
    emit signalSendCmd(socket, answer);

    writeCommandLog(QStringLiteral("IsAliveCommand done\t%1").arg(elapsed.elapsed()));
}

QString IsAliveCommandFactory::name()
{
    return QStringLiteral("command::is_alive");
}

Command* IsAliveCommandFactory::create(const QDomElement& request)
{
    return new IsAliveCommand(request.attribute(QStringLiteral("session_id")));
}
