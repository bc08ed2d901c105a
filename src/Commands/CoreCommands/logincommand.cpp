#include "Commands/CoreCommands/logincommand.h"

#include "Cache/docattrscache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "Cache/vidsmetscache.h"
#include "CmdCreator/cmdcreator.h"
#include "Cache/doccodemask.h"
#include "Commands/CoreCommands/loginthrottle.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "documentStatus/statusinfo.h"
#include "estimates/vidsmetinfo.h"
#include "logging.h"
#include "records/logindata.h"
#include "records/sessionuserinfo.h"
#include "records/userinfo.h"
#include "requestlog.h"
#include "sessions/sessionregistry.h"
#include "userManagement/usermgr.h"
#include "utils.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QHostAddress>

namespace {

const int kLoginAction = 0;
const int kRefusedAction = 2;
const int kBlockedAction = 4;
const qint64 kLocalAccount = -1;
const qint64 kUnknownUser = -1;
const qint64 kUnknownDomain = 0;

bool isKnown(const UserInfo& user)
{
    return user.id != 0 && user.type != 255 && !user.login.isEmpty();
}

} // namespace

LoginCommand::LoginCommand(const LoginRequestInfo& request)
    : m_request(request)
{
}

QString LoginCommand::expectedVersion()
{
    return QStringLiteral("%1%2").arg(2022, 4, 10, QLatin1Char('0')).arg(1, 2, 10, QLatin1Char('0'));
}

void LoginCommand::execute()
{
    writeCommandLog(QStringLiteral("LoginCommand start"));
    QElapsedTimer elapsed;
    elapsed.start();

    if (m_request.clientType == kVersionCheckedClientType && m_request.version != expectedVersion()) {
        refuse(WrongVersion);
        return;
    }
    if (m_request.protocolVersion != kProtocolVersion) {
        refuse(WrongVersion);
        return;
    }

    LoginThrottle* throttle = LoginThrottle::instance();
    const QString peer = peerAddress();
    if (throttle->isPaused(checkedLogin(), peer)) {
        LOG_DBG << "login paused after repeated failures:" << Utils::requestTextForLog(checkedLogin())
                << "peer:" << peer;
        journalRefusal(UserInfo());
        refuse(WrongPassword);
        return;
    }

    LoginData data;
    UserInfo user;
    if (!authenticate(&data)) {
        throttle->recordFailure(checkedLogin(), peer);
        journalRefusal(user);
        refuse(WrongPassword);
        return;
    }
    throttle->recordSuccess(checkedLogin(), peer);
    user = UsersCache::instance()->getUser(data.id);
    if (user.is_disabled) {
        journalRefusal(user);
        refuse(UserBlocked);
        return;
    }

    data.roles = user.roles;
    SessionUserInfo session = SessionUserInfo::fromLoginData(data);
    session.clientType = m_request.clientType;
    session.host = m_request.host;
    session.systemLogin = m_request.systemLogin;
    session.ip = m_request.ip;
    fillRoot(session, user);

    const QString sessionId = Utils::getUniqueIdString(session.id);
    SessionRegistry* registry = SessionRegistry::instance();
    const int result = registry->addUser(sessionId, session);
    LOG_DBG << "SessionRegistry::addUser result:" << result;
    if (result != SessionRegistry::Registered) {
        refuse(result);
        return;
    }
    LOG_DBG_DATED << "addUser:" << user.login << ", modules:" << session.modules
                  << ", client: " << Utils::getProductTypeName(session.clientType) << ", host: " << session.host
                  << ", domain: " << m_request.domain << ", system login: " << session.systemLogin;
    bindSession(socket, sessionId);

    AccessHistoryRecord record;
    record.action = kLoginAction;
    AccessMonitoringMgr::logEvent(AccessEventType::Login, record, session);

    QString excludedWorkdays;
    QString excludedHolidays;
    StatusesCache::instance()->getHolidays(&excludedWorkdays, &excludedHolidays);
    emit signalSendCmd(socket,
                       CmdCreator::loginSuccessfull(sessionId, DocCodeMask::getMaskAttrIds(DocCodeMask::getMask()),
                                                    StatusesCache::instance()->getStatuses(), excludedWorkdays,
                                                    excludedHolidays, DocAttrsCache::instance()->getAttributes(),
                                                    session.modules, VidSmetsCache::instance()->getVidSmets()));

    writeCommandLog(QStringLiteral("LoginCommand done\t%1").arg(elapsed.elapsed()));
}

// With domain authentication the account is the client's operating-system
// account in a domain the server knows. The directory checks its password
// whenever the client sends one; an unknown domain is refused, as otherwise
// domain id 0 would match users of no domain.
bool LoginCommand::authenticate(LoginData* data) const
{
    const UsersCache* users = UsersCache::instance();
    if (!users->isDomainAuthEnabled())
        return UserMgr::authenticateUser(m_request.login, m_request.password, int(kLocalAccount), data);

    const qint64 domainId = users->getDomainIdByName(m_request.domain);
    if (domainId == kUnknownDomain) {
        LOG_DBG << "login refused, unknown domain:" << Utils::requestTextForLog(m_request.domain);
        return false;
    }
    if (!UserMgr::authenticateUser(m_request.systemLogin, QString(), int(domainId), data))
        return false;
    if (m_request.password.isEmpty())
        return true;
    return UserMgr::checkDomainPassword(domainId, m_request.systemLogin, m_request.password);
}

void LoginCommand::refuse(int code)
{
    emit signalSendCmd(socket, CmdCreator::informationError(code, true));
}

// There is no session yet, so the row is filled here from the request.
void LoginCommand::journalRefusal(const UserInfo& user) const
{
    AccessHistoryRecord record;
    record.event_type = int(AccessEventType::Login);
    record.date = QDateTime::currentDateTime();
    record.client_type = m_request.clientType;
    record.ip = m_request.ip;
    if (isKnown(user)) {
        record.user_id = user.id;
        record.action = kBlockedAction;
    } else {
        record.user_id = kUnknownUser;
        record.action = kRefusedAction;
        record.params = QStringList{journalLogin()};
    }
    AccessMonitoringMgr::writeRecord(record);
}

void LoginCommand::fillRoot(SessionUserInfo& session, const UserInfo& user) const
{
    if (!session.root.isEmpty())
        return;
    const UsersCache* users = UsersCache::instance();
    session.root = users->getUser(user.parent_id).root;
    if (session.root.isEmpty())
        session.root = users->getUser(users->getCompanyId(user.id)).root;
}

QString LoginCommand::journalLogin() const
{
    if (UsersCache::instance()->isDomainAuthEnabled())
        return QStringLiteral("%1/%2").arg(m_request.login, m_request.domain);
    return m_request.login;
}

QString LoginCommand::checkedLogin() const
{
    if (UsersCache::instance()->isDomainAuthEnabled())
        return QStringLiteral("%1/%2").arg(m_request.systemLogin, m_request.domain);
    return m_request.login;
}

// The connection's own address, not the "ip" the client reports about
// itself; an IPv4 peer seen through an IPv6 listener counts as IPv4.
QString LoginCommand::peerAddress() const
{
    const auto* tcp = qobject_cast<const QAbstractSocket*>(socket);
    if (!tcp)
        return QString();
    bool isIPv4 = false;
    const quint32 ipv4 = tcp->peerAddress().toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4).toString() : tcp->peerAddress().toString();
}

QString LoginCommandFactory::name()
{
    return QStringLiteral("command::login");
}

Command* LoginCommandFactory::create(const QDomElement& request)
{
    auto attribute = [&request](const char* name) { return request.attribute(QLatin1String(name)); };
    LoginRequestInfo info;
    info.clientType = qint8(attribute("client_type").toInt());
    info.protocolVersion = qint8(attribute("protocol_version").toInt());
    info.domainInfo = attribute("domain_info").toInt() == 1;
    info.login = attribute("login");
    info.password = attribute("password");
    info.version = attribute("version");
    info.host = attribute("host");
    info.systemLogin = attribute("system_login");
    info.domain = attribute("domain");
    info.ip = attribute("ip");
    return new LoginCommand(info);
}
