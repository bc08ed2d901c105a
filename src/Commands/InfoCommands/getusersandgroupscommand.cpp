/*
 * Carries the version text from the request to the reply builder unchanged, and sends what that
 * returns.
 */
#include "Commands/InfoCommands/getusersandgroupscommand.h"

#include "CmdCreator/userreplies.h"

GetUsersAndGroupsCommand::GetUsersAndGroupsCommand(const QString& version)
    : m_version(version)
{
}

void GetUsersAndGroupsCommand::execute()
{
    emit signalSendCmd(socket, CmdCreator::users(m_version));
}

QString GetUsersAndGroupsCmdFactory::name()
{
    return QStringLiteral("command::get_users_and_groups");
}

Command* GetUsersAndGroupsCmdFactory::create(const QDomElement& request)
{
    // A request without the attribute yields an empty version and still creates the command.
    return new GetUsersAndGroupsCommand(request.attribute(QStringLiteral("version")));
}

SessionSource GetUsersAndGroupsCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
