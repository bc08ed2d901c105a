#include "Commands/CoreCommands/logoutcommand.h"

#include "Cache/userscache.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "logging.h"
#include "sessions/sessionregistry.h"
#include "utils.h"

#include <QElapsedTimer>

namespace {

const int kLogoutAction = 1;

} // namespace

LogoutCommand::LogoutCommand(const QString& sessionId)
    : m_sessionId(sessionId)
{
}

void LogoutCommand::execute()
{
    if (!checkSession(m_sessionId))
        return;
    writeCommandLog(QStringLiteral("LogoutCommand start"));
    QElapsedTimer elapsed;
    elapsed.start();

    SessionRegistry* registry = SessionRegistry::instance();
    const SessionUserInfo session = registry->getSession(m_sessionId);
    AccessHistoryRecord record;
    record.action = kLogoutAction;
    AccessMonitoringMgr::logEvent(AccessEventType::Logout, record, session);
    registry->removeUser(m_sessionId);
    if (boundSession(socket) == m_sessionId)
        bindSession(socket, QString());

    LOG_DBG_DATED << QStringLiteral("user %1 logged out, host: %2, system login: %3, client: %4")
                         .arg(UsersCache::instance()->getUser(session.id).login, session.host, session.systemLogin,
                              Utils::getProductTypeName(session.clientType));
    writeCommandLog(QStringLiteral("LogoutCommand done\t%1").arg(elapsed.elapsed()));
}

QString LogoutCommandFactory::name()
{
    return QStringLiteral("command::logout");
}

Command* LogoutCommandFactory::create(const QDomElement& request)
{
    return new LogoutCommand(request.attribute(QStringLiteral("session_id")));
}
