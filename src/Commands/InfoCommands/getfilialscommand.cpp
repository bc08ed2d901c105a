/*
 * Sorts the cached users by type into companies and groups in one pass, and answers with a reply
 * built from both lists.
 */
#include "Commands/InfoCommands/getfilialscommand.h"

#include "Cache/userscache.h"
#include "CmdCreator/usersmetsreplies.h"
#include "records/userinfo.h"

void GetFilialsCommand::execute()
{
    QList<UserInfo> companies;
    QList<UserInfo> groups;
    for (const UserInfo& user : UsersCache::instance()->getAllUsers()) {
        if (user.type == UserInfo::TypeCompany)
            companies << user;
        else if (user.type == UserInfo::TypeGroup)
            groups << user;
    }
    // Sent even when both lists are empty, so the request still gets a reply.
    emit signalSendCmd(socket, CmdCreator::createFilials(companies, groups));
}

QString GetFilialsCmdFactory::name()
{
    return QStringLiteral("command::get_filials");
}

Command* GetFilialsCmdFactory::create(const QDomElement&)
{
    // Nothing is read from the request, so its attributes cannot change the answer.
    return new GetFilialsCommand;
}

SessionSource GetFilialsCmdFactory::sessionSource() const
{
    return SessionSource::Connection;
}
