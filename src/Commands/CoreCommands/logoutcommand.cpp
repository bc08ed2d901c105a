/*
 * Ends the session that the request names. The command writes the journal row, takes the session
 * out of the registry, then unbinds the connection, and its factory has the session looked up from
 * the request.
 */
#include "Commands/CoreCommands/logoutcommand.h"

#include "Cache/userscache.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "logging.h"
#include "sessions/sessionregistry.h"
#include "utils.h"

namespace {

const int kLogoutAction = 1;

} // namespace

void LogoutCommand::execute()
{
    const QString& sessionId = context().sessionId;
    const SessionUserInfo& session = context().user;
    AccessHistoryRecord record;
    record.action = kLogoutAction;
    AccessMonitoringMgr::logEvent(AccessEventType::Logout, record, session);
    SessionRegistry::instance()->removeUser(sessionId);
    // The connection may be bound to a session other than the one logged out; that binding is then
    // left as it is.
    if (boundSession(socket) == sessionId)
        bindSession(socket, QString());

    LOG_DBG_DATED << QStringLiteral("user %1 logged out, host: %2, system login: %3, client: %4")
                         .arg(UsersCache::instance()->getUser(session.id).login, session.host, session.systemLogin,
                              Utils::getProductTypeName(session.clientType));
}

QString LogoutCommandFactory::name()
{
    return QStringLiteral("command::logout");
}

Command* LogoutCommandFactory::create(const QDomElement&)
{
    return new LogoutCommand;
}

SessionSource LogoutCommandFactory::sessionSource() const
{
    return SessionSource::Request;
}
