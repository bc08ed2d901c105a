/*
 * Answers a keep-alive with a fixed message on the command's socket; the factory ignores the
 * request's content and has the session taken from the request.
 */
#include "isalivecommand.h"

#include "CmdCreator/cmdcreator.h"

void IsAliveCommand::execute()
{
    emit signalSendCmd(socket, CmdCreator::isAlive());
}

QString IsAliveCommandFactory::name()
{
    return QStringLiteral("command::is_alive");
}

Command* IsAliveCommandFactory::create(const QDomElement&)
{
    return new IsAliveCommand;
}

SessionSource IsAliveCommandFactory::sessionSource() const
{
    return SessionSource::Request;
}

bool IsAliveCommandFactory::logsInvalidSession() const
{
    return false;
}
