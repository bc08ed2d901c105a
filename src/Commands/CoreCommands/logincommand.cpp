#include "Commands/CoreCommands/logincommand.h"

#include "Cache/docattrscache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "Cache/vidsmetscache.h"
#include "CmdCreator/cmdcreator.h"
#include "Cache/doccodemask.h"
#include "Commands/CoreCommands/loginthrottle.h"
#include "Commands/CoreCommands/loginturns.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "documentStatus/statusinfo.h"
#include "estimates/vidsmetinfo.h"
#include "logging.h"
#include "pacedoutput.h"
#include "records/logindata.h"
#include "records/sessionuserinfo.h"
#include "records/userinfo.h"
#include "requestlog.h"
#include "serversettings.h"
#include "sessions/sessionregistry.h"
#include "userManagement/usermgr.h"
#include "utils.h"

#include <QFutureInterface>
#include <QFutureWatcher>

namespace {

const int kLoginAction = 0;
const int kRefusedAction = 2;
const int kBlockedAction = 4;
const qint64 kLocalAccount = -1;
const qint64 kUnknownUser = -1;
const qint64 kUnknownDomain = 0;

bool isKnown(const UserInfo& user)
{
    return user.id != 0 && user.type != UserInfo::TypeUnset && !user.login.isEmpty();
}

// An account logged in faster than a person does (a script that has its
// password) must not grow the journal as fast: past the few a second, the
// logins are counted into one row, as refusals are. A row keeps the moment
// of its login, whenever it is written.
void journalSuccessfulLogin(const SessionUserInfo& session)
{
    AccessHistoryRecord record;
    record.action = kLoginAction;
    AccessMonitoringMgr::stampEvent(AccessEventType::Login, record, session);
    PacedOutput::write(
        PacedOutput::ofUser(session.id), QStringLiteral("login"), "rows",
        [record](const QString& note) mutable {
            // A row without a note keeps its empty text, as before pacing.
            if (!note.isEmpty())
                record.add_info = note.trimmed();
            AccessMonitoringMgr::writeRecord(record);
        },
        LoginCommand::kLoginRowsPerSecond);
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

QString LoginCommand::overlongText(const LoginRequestInfo& request)
{
    const int maxLength = ServerSettings::getLoginTextMaxLength();
    const QList<QPair<const char*, const QString*>> texts{
        {"login", &request.login},   {"system_login", &request.systemLogin}, {"domain", &request.domain},
        {"host", &request.host},     {"ip", &request.ip},                    {"version", &request.version},
    };
    for (const auto& text : texts) {
        if (text.second->size() > maxLength)
            return QLatin1String(text.first);
    }
    if (request.password.size() > ServerSettings::getLoginPasswordMaxLength())
        return QStringLiteral("password");
    return QString();
}

// A text no client sends is refused before it costs anything: no throttle
// entry, no lookup, and a journal row with the cut login.
void LoginCommand::execute()
{
    m_connection = socket;
    m_peer = context().peer.toString();

    const QString overlong = overlongText(m_request);
    if (!overlong.isEmpty()) {
        LOG_DBG << "login refused, over-long" << overlong << "text; peer:" << m_peer;
        journalRefusal(UserInfo());
        refuse(WrongPassword);
        return;
    }
    if (m_request.clientType == kVersionCheckedClientType && m_request.version != expectedVersion()) {
        refuse(WrongVersion);
        return;
    }
    if (m_request.protocolVersion != kProtocolVersion) {
        refuse(WrongVersion);
        return;
    }
    noteDirectoryAttempt();
    finishLater();
    const QPointer<LoginCommand> self(this);
    LoginTurns::instance()->queue(checkedLogin().toLower(), [self] {
        if (self)
            self->proceed();
    });
}

// As it comes, before its turn here: an account's logins that still wait
// their turn are evidence of its being tried as much as those checked, and
// the accounts' turns here would otherwise show each flooded account as
// tried once, as a person's is. Only an existing domain account's: a name
// of no account costs the directory nothing, nor the throttle a row.
void LoginCommand::noteDirectoryAttempt()
{
    const UsersCache* users = UsersCache::instance();
    if (!users->isDomainAuthEnabled())
        return;
    m_domainId = users->getDomainIdByName(m_request.domain);
    if (m_domainId == kUnknownDomain
        || !users->isLoginTaken(m_request.systemLogin + QLatin1Char('@') + m_request.domain))
        return;
    LoginThrottle::instance()->noteAttempt(directoryAccount(), m_peer);
}

void LoginCommand::proceed()
{
    // Still the address's, as in the frame, until the session is made.
    const PacedOutput::Scope paced(PacedOutput::ofPeer(context().peer));
    const WorkScheduler::Gone& gone = context().gone;
    if (!m_connection || (gone && gone->load())) {
        omitDoneLine();
        emit finished();
        return;
    }
    if (LoginThrottle::instance()->isPaused(checkedLogin(), m_peer)) {
        LOG_DBG << "login paused after repeated failures:" << Utils::requestTextForLog(checkedLogin())
                << "peer:" << m_peer;
        journalRefusal(UserInfo());
        refuse(WrongPassword);
        emit finished();
        return;
    }

    switch (authenticate(&m_data)) {
    case Check::Accepted:
        acceptAuthentication();
        break;
    case Check::Refused:
        refuseAuthentication();
        break;
    case Check::AskDirectory:
        askDirectory(m_domainId);
        return;
    }
    emit finished();
}

// With domain authentication the account is the client's operating-system
// account in a domain the server knows, and its password is the directory's.
// An unknown domain is refused, as otherwise domain id 0 would match users of
// no domain.
LoginCommand::Check LoginCommand::authenticate(LoginData* data)
{
    const UsersCache* users = UsersCache::instance();
    if (!users->isDomainAuthEnabled()) {
        const bool known =
            UserMgr::authenticateUser(m_request.login, m_request.password, int(kLocalAccount), data);
        return known ? Check::Accepted : Check::Refused;
    }

    m_domainId = users->getDomainIdByName(m_request.domain);
    if (m_domainId == kUnknownDomain) {
        LOG_DBG << "login refused, unknown domain:" << Utils::requestTextForLog(m_request.domain);
        return Check::Refused;
    }
    if (!UserMgr::authenticateUser(m_request.systemLogin, QString(), int(m_domainId), data))
        return Check::Refused;
    if (m_request.password.isEmpty()) {
        if (ServerSettings::getDomainLoginTrustClient())
            return Check::Accepted;
        LOG_DBG << "domain login without a password refused:" << Utils::requestTextForLog(checkedLogin());
        return Check::Refused;
    }
    return Check::AskDirectory;
}

void LoginCommand::holdDirectoryThreads()
{
    DirectoryChecks::instance()->holdThreads();
}

int LoginCommand::directoryThreads()
{
    return DirectoryChecks::instance()->threads();
}

bool LoginCommand::waitForDirectoryChecks(QDeadlineTimer deadline)
{
    DirectoryChecks::instance()->stop();
    return DirectoryChecks::instance()->waitForDone(deadline);
}

void LoginCommand::resumeDirectoryChecks()
{
    DirectoryChecks::instance()->resume();
}

// The answer comes back to the command's thread through the future, however
// the check ends: refused at once, dropped, or answered on a worker.
void LoginCommand::askDirectory(qint64 domainId)
{
    using Answer = DirectoryChecks::Answer;
    finishLater();
    QFutureInterface<Answer> promise;
    promise.reportStarted();
    auto* watcher = new QFutureWatcher<Answer>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        directoryAnswered(watcher->future().resultCount() > 0 ? watcher->result() : Answer::NotAsked);
    });
    watcher->setFuture(promise.future());

    const QString account = m_request.systemLogin;
    const QString password = m_request.password;
    // The directory's lines for a peer without a session are its address's,
    // as the request's own are.
    const QString owner = PacedOutput::ofPeer(context().peer);
    DirectoryChecks::instance()->check(
        directoryAccount(), m_peer, context().gone,
        [domainId, account, password, owner] {
            const PacedOutput::Scope paced(owner);
            return UserMgr::checkDomainPassword(domainId, account, password);
        },
        [promise](Answer answer) mutable {
            promise.reportResult(answer);
            promise.reportFinished();
        });
}

void LoginCommand::directoryAnswered(DirectoryChecks::Answer answer)
{
    using Answer = DirectoryChecks::Answer;
    // Still the address's until the session is made (acceptAuthentication).
    const PacedOutput::Scope paced(PacedOutput::ofPeer(context().peer));
    switch (answer) {
    case Answer::Accepted:
        acceptAuthentication();
        break;
    case Answer::Refused:
        refuseAuthentication();
        break;
    case Answer::RefusedBound:
        refuseUnchecked("domain login refused unchecked, too many wrong passwords of");
        break;
    case Answer::RefusedBusy:
        refuseUnchecked("domain login refused unchecked, the directory's wait is held by accounts tried less lately;"
                        " account:");
        break;
    case Answer::NotAsked:
        LOG_DBG << "login dropped before the directory was asked: its connection has closed, or the service "
                   "stops; peer:"
                << m_peer;
        omitDoneLine();
        break;
    }
    emit finished();
}

// Nothing was checked, so nothing counts against the address: the person
// is told to try again shortly, and his address is not paused for others'
// guesses.
void LoginCommand::refuseUnchecked(const char* why)
{
    LOG_DBG << why << Utils::requestTextForLog(checkedLogin()) << "peer:" << m_peer;
    journalRefusal(UserInfo());
    refuse(NotChecked);
}

void LoginCommand::refuseAuthentication()
{
    LoginThrottle::instance()->recordFailure(checkedLogin(), m_peer);
    journalRefusal(UserInfo());
    refuse(WrongPassword);
}

void LoginCommand::acceptAuthentication()
{
    LoginThrottle::instance()->recordSuccess(checkedLogin(), m_peer);
    // A client that left while the directory answered gets no session.
    if (!m_connection) {
        LOG_DBG << "login dropped: its connection has closed; peer:" << m_peer;
        omitDoneLine();
        return;
    }
    const UserInfo user = UsersCache::instance()->getUser(m_data.id);
    if (user.is_disabled) {
        journalRefusal(user);
        refuse(UserBlocked);
        return;
    }
    // Charged before the session is made: past his cap the channel closes
    // the connection (and logs why), and his older session stays.
    if (context().loginPlace && !context().loginPlace->admitLogin(user.id)) {
        omitDoneLine();
        return;
    }

    LoginData data = m_data;
    data.roles = user.roles;
    SessionUserInfo session = SessionUserInfo::fromLoginData(data);
    session.clientType = m_request.clientType;
    session.host = m_request.host;
    session.systemLogin = m_request.systemLogin;
    session.ip = m_peer;
    fillRoot(session, user);

    const QString sessionId = Utils::getUniqueIdString(session.id);
    SessionRegistry* registry = SessionRegistry::instance();
    const int result = registry->addUser(sessionId, session);
    // Proven: what the login writes from here on is its user's, not its
    // address's.
    if (result == SessionRegistry::Registered)
        PacedOutput::Scope::leave();
    LOG_DBG << "SessionRegistry::addUser result:" << result;
    if (result != SessionRegistry::Registered) {
        refuse(result);
        return;
    }
    LOG_DBG_DATED << "addUser:" << user.login << ", modules:" << session.modules
                  << ", client: " << Utils::getProductTypeName(session.clientType) << ", host: " << session.host
                  << ", domain: " << m_request.domain << ", system login: " << session.systemLogin;
    bindSession(m_connection, sessionId);
    journalSuccessfulLogin(session);

    QString excludedWorkdays;
    QString excludedHolidays;
    StatusesCache::instance()->getHolidays(&excludedWorkdays, &excludedHolidays);
    emit signalSendCmd(m_connection,
                       CmdCreator::loginSuccessfull(sessionId, DocCodeMask::getMaskAttrIds(DocCodeMask::getMask()),
                                                    StatusesCache::instance()->getStatuses(), excludedWorkdays,
                                                    excludedHolidays, DocAttrsCache::instance()->getAttributes(),
                                                    session.modules, VidSmetsCache::instance()->getVidSmets()));
}

void LoginCommand::refuse(int code)
{
    omitDoneLine();
    if (m_connection)
        emit signalSendCmd(m_connection, CmdCreator::informationError(code, true));
}

// There is no session yet, so the row is filled here from the request.
// The refusals of one address are journalled once a second, the next row
// saying how many were left out: a peer that guesses as fast as it can must
// not grow the journal as fast. Those naming an existing account are paced
// per address and account, so that every account tried is named behind a
// flood of unknown names.
void LoginCommand::journalRefusal(const UserInfo& user) const
{
    AccessHistoryRecord record;
    record.event_type = int(AccessEventType::Login);
    record.date = QDateTime::currentDateTime();
    record.client_type = m_request.clientType;
    record.ip = m_peer;
    if (isKnown(user)) {
        record.user_id = user.id;
        record.action = kBlockedAction;
    } else {
        record.user_id = kUnknownUser;
        record.action = kRefusedAction;
        record.params = QStringList{journalLogin()};
    }
    AccessMonitoringMgr::logLoginRefusal(PacedOutput::ofPeer(context().peer), record, refusedAccount(user));
}

// An over-long text names no account, and is refused before any lookup.
QString LoginCommand::refusedAccount(const UserInfo& user) const
{
    const UsersCache* users = UsersCache::instance();
    if (isKnown(user))
        return users->getFullLogin(user).toLower();
    if (!overlongText(m_request).isEmpty())
        return QString();
    const QString account = users->isDomainAuthEnabled()
                                ? m_request.systemLogin + QLatin1Char('@') + m_request.domain
                                : m_request.login;
    return users->isLoginTaken(account) ? account.toLower() : QString();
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
    const int maxLength = ServerSettings::getLoginTextMaxLength();
    if (UsersCache::instance()->isDomainAuthEnabled())
        return QStringLiteral("%1/%2").arg(m_request.login.left(maxLength), m_request.domain.left(maxLength));
    return m_request.login.left(maxLength);
}

QString LoginCommand::checkedLogin() const
{
    if (UsersCache::instance()->isDomainAuthEnabled())
        return QStringLiteral("%1/%2").arg(m_request.systemLogin, m_request.domain);
    return m_request.login;
}

QString LoginCommand::directoryAccount() const
{
    return QStringLiteral("%1@%2").arg(m_request.systemLogin).arg(m_domainId);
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

SessionSource LoginCommandFactory::sessionSource() const
{
    return SessionSource::None;
}
