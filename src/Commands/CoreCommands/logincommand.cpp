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
#include "peeraddress.h"
#include "records/logindata.h"
#include "records/sessionuserinfo.h"
#include "records/userinfo.h"
#include "requestlog.h"
#include "serversettings.h"
#include "sessions/sessionregistry.h"
#include "userManagement/knowndesks.h"
#include "userManagement/usermgr.h"
#include "utils.h"

#include <QFutureInterface>
#include <QFutureWatcher>

namespace {

const int kLoginAction = 0;
const int kRefusedAction = 2;
const int kBlockedAction = 4;
const int kWrongPasswordAction = 5;
// An existing account's login refused for something else than its password
// or a block of the server's own (its password not checked, or the directory
// not letting the account in): the journal's texts of the other refusals
// would each say something untrue of it, so the row's own text says why.
const int kNotCheckedAction = 8;
const qint64 kLocalAccount = -1;
const qint64 kUnknownUser = -1;
const qint64 kUnknownDomain = 0;

bool isKnown(const UserInfo& user)
{
    return user.id != 0 && user.type != UserInfo::TypeUnset && !user.login.isEmpty();
}

// Logins made faster than people make them (scripts that have passwords,
// of one account or of many) must not grow the journal as fast: past the
// few a second over every account, the logins are counted into one row by
// account, as refusals are. A row keeps the moment of its login, whenever
// it is written.
void journalSuccessfulLogin(const SessionUserInfo& session, const QString& account)
{
    AccessHistoryRecord record;
    record.action = kLoginAction;
    AccessMonitoringMgr::stampEvent(AccessEventType::Login, record, session);
    PacedOutput::write(
        QString(), QStringLiteral("login rows"), "rows",
        [record](const QString& note) mutable {
            // A row without a note keeps its empty text, as before pacing.
            if (!note.isEmpty())
                record.add_info = note.trimmed();
            AccessMonitoringMgr::writeRecord(record);
        },
        LoginCommand::kLoginRowsPerSecond, account);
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
    const QHostAddress peer = context().peer;
    m_atDesk = isDesk(m_request.login, m_request.systemLogin, m_request.domain, peer);
    LoginTurns::instance()->queue(checkedLogin().toLower(), PeerAddress::counted(peer).toString(), m_atDesk,
                                  [self] {
                                      if (self)
                                          self->proceed();
                                  });
}

// A domain account by its domain's id, as the directory's checks count it.
bool LoginCommand::isDesk(const QString& login, const QString& systemLogin, const QString& domain,
                          const QHostAddress& peer)
{
    const UsersCache* users = UsersCache::instance();
    const QString account = users->isDomainAuthEnabled()
                                ? QStringLiteral("%1@%2").arg(systemLogin).arg(users->getDomainIdByName(domain))
                                : login;
    return LoginThrottle::instance()->isDesk(account, peer.toString());
}

void LoginCommand::recallKnownDesks()
{
    LoginThrottle* throttle = LoginThrottle::instance();
    const QDateTime since = QDateTime::currentDateTimeUtc().addMSecs(-LoginThrottle::kDeskKeptMs);
    KnownDesks::forgetBefore(since);
    throttle->recall(
        KnownDesks::read(since, ServerSettings::getLoginThrottleMaxEntries() * LoginThrottle::kDesksPerAccount));
    throttle->storeDesksWith(
        [](const LoginThrottle::Desk& desk) { KnownDesks::store(desk, LoginThrottle::kDesksPerAccount); });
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
    if (m_domainId == kUnknownDomain || !users->isLoginTaken(namedLogin()))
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
    if (LoginThrottle::instance()->isPaused(checkedLogin(), m_peer, m_atDesk)) {
        refuseUnchecked(Unchecked::Paused);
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
    // Written on the worker before the answer is reported, read after it.
    auto said = std::make_shared<QString>();
    m_directorySaid = said;
    DirectoryChecks::instance()->check(
        directoryAccount(), m_peer, context().gone,
        [domainId, account, password, owner, said](bool probeFirst) {
            const PacedOutput::Scope paced(owner);
            return UserMgr::checkDomainPassword(domainId, account, password, probeFirst, said.get());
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
    case Answer::Declined:
        refuseDeclined();
        break;
    case Answer::RefusedBound:
        refuseUnchecked(Unchecked::AccountBound);
        break;
    case Answer::RefusedBusy:
        refuseUnchecked(Unchecked::DirectoryBusy);
        break;
    case Answer::Unanswered:
        refuseUnchecked(Unchecked::DirectoryUnanswered);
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

// Nothing was checked, so nothing counts against anyone: the person is told
// to try again later, and neither his pause nor his place's standing grows.
void LoginCommand::refuseUnchecked(Unchecked why)
{
    const char* line = nullptr;
    switch (why) {
    case Unchecked::Paused:
        line = "login paused after repeated failures:";
        break;
    case Unchecked::DirectoryDeclined:
        line = "domain login declined by the directory; account:";
        break;
    case Unchecked::AccountBound:
        line = "domain login refused unchecked, too many wrong passwords of";
        break;
    case Unchecked::DirectoryBusy:
        line = "domain login refused unchecked, the directory's wait is held by accounts tried less lately; account:";
        break;
    case Unchecked::DirectoryUnanswered:
        line = "domain login refused unchecked, the directory could not be asked or gave no answer; account:";
        break;
    }
    LOG_DBG << line << Utils::requestTextForLog(checkedLogin()) << "peer:" << m_peer;
    journalUnchecked(why);
    refuse(NotChecked);
}

void LoginCommand::refuseAuthentication()
{
    LoginThrottle::instance()->recordFailure(checkedLogin(), m_peer, m_atDesk);
    journalWrongPassword();
    refuse(WrongPassword);
}

// The directory knows the account and keeps it out for a reason of its own
// (disabled, locked, expired): the person is told his account is blocked,
// as that is what it means to him, and nothing counts against his password.
void LoginCommand::refuseDeclined()
{
    LOG_DBG << "domain login declined by the directory; account:" << Utils::requestTextForLog(checkedLogin())
            << "peer:" << m_peer;
    journalUnchecked(Unchecked::DirectoryDeclined);
    refuse(UserBlocked);
}

// A domain account's desk is learnt from its bind that passed; a local
// account's here, its password checked. A domain login the site trusts
// without a password teaches nothing.
void LoginCommand::acceptAuthentication()
{
    LoginThrottle::instance()->recordSuccess(checkedLogin(), m_peer, m_atDesk);
    if (!UsersCache::instance()->isDomainAuthEnabled())
        LoginThrottle::instance()->rememberDesk(m_request.login, m_peer);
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
        PacedOutput::Scope::becomeUser(session.id);
    LOG_DBG << "SessionRegistry::addUser result:" << result;
    if (result != SessionRegistry::Registered) {
        refuse(result);
        return;
    }
    LOG_DBG_DATED << "addUser:" << user.login << ", modules:" << session.modules
                  << ", client: " << Utils::getProductTypeName(session.clientType) << ", host: " << session.host
                  << ", domain: " << m_request.domain << ", system login: " << session.systemLogin;
    bindSession(m_connection, sessionId);
    journalSuccessfulLogin(session, UsersCache::instance()->getFullLogin(user));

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
    AccessHistoryRecord record = refusalRecord();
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

// A wrong password of an existing account is that account's row; a name no
// account has keeps the row of an unknown login.
void LoginCommand::journalWrongPassword() const
{
    AccessHistoryRecord record;
    QString account;
    if (accountRefusal(kWrongPasswordAction, &record, &account))
        AccessMonitoringMgr::logLoginRefusal(PacedOutput::ofPeer(context().peer), record, account);
}

bool LoginCommand::accountRefusal(int action, AccessHistoryRecord* record, QString* account) const
{
    *account = refusedAccount(UserInfo());
    const UsersCache* users = UsersCache::instance();
    const qint64 user = account->isEmpty()              ? 0
                        : users->isDomainAuthEnabled() ? users->getAccountId(m_request.systemLogin, m_domainId)
                                                       : users->getAccountId(m_request.login, kLocalAccount);
    if (user == 0) {
        journalRefusal(UserInfo());
        return false;
    }
    *record = refusalRecord();
    record->user_id = user;
    record->action = action;
    return true;
}

// Paced apart from the rows of wrong passwords and from each other (the
// count of a row covers its own reason only), per address and account, and
// bounded over all accounts together, as the other refusals are.
void LoginCommand::journalUnchecked(Unchecked why) const
{
    AccessHistoryRecord record;
    QString account;
    if (!accountRefusal(kNotCheckedAction, &record, &account))
        return;
    // What tells the reasons apart comes first: the journal's cell shows the
    // beginning of the text.
    QString text;
    switch (why) {
    case Unchecked::Paused:
        text = m_atDesk ? QStringLiteral("Пароль не проверен: вход с этого компьютера приостановлен после неверных паролей")
                        : QStringLiteral("Пароль не проверен: вход с этого адреса приостановлен после неверных паролей");
        break;
    case Unchecked::AccountBound:
        text = QStringLiteral("Пароль не проверен: много неверных паролей учетной записи за последнее время, "
                              "контроллер домена не спрашивали");
        break;
    case Unchecked::DirectoryBusy:
        text = QStringLiteral("Пароль не проверен: очередь к контроллеру домена занята проверками других входов");
        break;
    case Unchecked::DirectoryUnanswered:
        text = QStringLiteral("Пароль не проверен: нет ответа контроллера домена (недоступен или не ответил)");
        break;
    case Unchecked::DirectoryDeclined:
        text = QStringLiteral("Вход не разрешен контроллером домена: %1").arg(m_directorySaid ? *m_directorySaid : QString());
        break;
    }
    record.add_info = text;
    AccessMonitoringMgr::logLoginRefusal(PacedOutput::ofPeer(context().peer), record, account);
}

AccessHistoryRecord LoginCommand::refusalRecord() const
{
    AccessHistoryRecord record;
    record.event_type = int(AccessEventType::Login);
    record.date = QDateTime::currentDateTime();
    record.client_type = m_request.clientType;
    record.ip = m_peer;
    return record;
}

// An over-long text names no account, and is refused before any lookup.
QString LoginCommand::refusedAccount(const UserInfo& user) const
{
    const UsersCache* users = UsersCache::instance();
    if (isKnown(user))
        return users->getFullLogin(user).toLower();
    if (!overlongText(m_request).isEmpty())
        return QString();
    const QString account = namedLogin();
    return users->isLoginTaken(account) ? account.toLower() : QString();
}

QString LoginCommand::namedLogin() const
{
    return UsersCache::instance()->isDomainAuthEnabled() ? m_request.systemLogin + QLatin1Char('@') + m_request.domain
                                                         : m_request.login;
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
