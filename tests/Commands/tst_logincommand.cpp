// The login command in-process: its refusals with their journal rows, the
// session it registers and binds, the displacement of an older session, the
// domain login against a real slapd over StartTLS and the throttles of
// refused attempts. The test's connection is a buffer, which has no peer
// address: the journal and the session then hold an empty one, never the
// "ip" the request claims.
#include "Commands/CoreCommands/logincommand.h"

#include "Cache/schemascache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "Cache/vidsmetscache.h"
#include "CmdCreator/cmdcreator.h"
#include "Commands/CoreCommands/loginthrottle.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "replyshape.h"
#include "serversettings.h"
#include "sessioncommandtest.h"
#include "sessions/sessionregistry.h"
#include "sessionusers.h"
#include "slapdprocess.h"
#include "storagedbfile.h"
#include "testfiles.h"
#include "logcapture.h"
#include "pacedoutput.h"

#include <QBuffer>
#include <QtTest>

#include <atomic>

namespace {

const QString kIp = QStringLiteral("10.0.0.9");
// The journal's ip of a connection with no peer address (the test's buffer).
const QString kNoPeer = QStringLiteral("NULL");

// A request of client type 2 with protocol 10 and these attributes.
QString login(const QString& attributes, int clientType = 2)
{
    return QStringLiteral("<command::login client_type=\"%1\" protocol_version=\"10\" host=\"pc-7\" "
                          "system_login=\"ivanov\" ip=\"%2\" %3/>")
        .arg(clientType)
        .arg(kIp, attributes);
}

QString password()
{
    return QStringLiteral("password=\"%1\"").arg(SessionUsers::password());
}

QString error(int code)
{
    return CmdCreator::informationError(code, true);
}

// A check of the account from peer that ended so, when the throttle let it
// through.
void bindEnded(const QString& account, const QString& peer, LoginThrottle::BindEnd end)
{
    LoginThrottle* throttle = LoginThrottle::instance();
    throttle->endBind(throttle->reserveBind(account, peer), end);
}

QString sessionIdOf(const QStringList& replies)
{
    return replies.size() == 1 ? ReplyShape::loginSessionId(replies.first()) : QString();
}

// A channel on which the login's user holds his cap, each of his
// connections busy.
class FullPlace : public LoginPlace
{
public:
    bool admitLogin(qint64 user) override
    {
        asked << user;
        return false;
    }
    QList<qint64> asked;
};

} // namespace

class tst_LoginCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refusals_data();
    void refusals();
    void successfulLogin();
    void rootFallsBackToGroupThenCompany_data();
    void rootFallsBackToGroupThenCompany();
    void secondLoginDisplacesTheFirst();
    void aLoginPastItsUsersCapMakesNothing_data();
    void aLoginPastItsUsersCapMakesNothing();
    void domainLogin_data();
    void domainLogin();
    void repeatedRefusalsArePaused_data();
    void repeatedRefusalsArePaused();
    void aPersonWhoRetriesAsToldGetsIn();
    void aColleagueOnHisNetworkKeepsNoOneFromHisDesk();
    void refusalsOfOneAddressArePaced();
    void successfulLoginsBeyondAFewASecondAreCounted_data();
    void successfulLoginsBeyondAFewASecondAreCounted();
    void validLoginsOfManyAccountsAreBoundedAsAWhole();
    void refusalsFromManyAddressesAreBoundedAsAWhole();
    void anAccountIsNamedBehindAFloodOfUnknownNames();
    void aFloodOverManyAccountsWritesAFewRowsASecond();
    void overlongTexts_data();
    void overlongTexts();
    void heldDomainAccountIsNotAsked();

private:
    QStringList journal() const
    {
        return m_file.db().rows("SELECT user_id, action, event_type, client_type, params, ip FROM access_history "
                                "ORDER BY rowid");
    }
    QString lastAddInfo() const
    {
        return m_file.db().rows("SELECT add_info FROM access_history ORDER BY rowid").value(journal().size() - 1);
    }
    void fillCaches() const;

    SlapdProcess m_slapd;
    StorageDbFile m_file;
    QBuffer m_socket;
    // The clock that paces the refusals of the connection's address.
    std::atomic<qint64> m_now{0};
};

void tst_LoginCommand::initTestCase()
{
    m_slapd.addAccount("Sales", "Ivanov", "ivanov", "Доменный-1");
    QVERIFY(m_slapd.useTls());
    // Read by the directory library once, before its first connection.
    qputenv("LDAPTLS_CACERT", m_slapd.caFile().toUtf8());
    QVERIFY(m_slapd.start());
    QVERIFY(m_file.build());
    AccessMonitoringMgr::setQueuedWrites(false);
}

void tst_LoginCommand::init()
{
    QVERIFY(m_file.renew());
    QVERIFY(SessionUsers::write(m_file.db(), m_slapd.host(), SlapdProcess::adminDn(), SlapdProcess::adminPassword()));
    QVERIFY(m_file.db().execAll({"DELETE FROM access_history", "DELETE FROM vid_smets",
                                 "INSERT INTO vid_smets VALUES (4, 'Локальная', 10, 0, 1)"}));
    QVERIFY(QDir().mkpath("log"));
    ServerSettings::setUseDomainAuth(false);
    ServerSettings::setDomainLoginTrustClient(false);
    fillCaches();
    SessionRegistry::instance()->setServerState(SessionRegistry::StateRunning);
    Command::bindSession(&m_socket, QString());
    // Each test starts with no refusal paced.
    m_now = 0;
    PacedOutput::setClock([this] { return m_now.load(); });
}

void tst_LoginCommand::fillCaches() const
{
    QVERIFY(UsersCache::instance()->init(m_file.db().db()));
    QVERIFY(StatusesCache::instance()->init(m_file.db().db()));
    QVERIFY(VidSmetsCache::instance()->init(m_file.db().db()));
    QVERIFY(SchemasCache::instance()->init(m_file.db().db()));
}

void tst_LoginCommand::cleanup()
{
    SessionRegistry::instance()->setServerState(SessionRegistry::StateRunning);
    for (const char* key : {"ivanov", "Blocked", "Rooted", "nobody"})
        LoginThrottle::instance()->recordSuccess(QString::fromUtf8(key), QString());
    LoginThrottle::instance()->recordSuccess("ivanov/" + m_slapd.host(), QString());
    // The buffer's empty address becomes a desk of the account's, its budget afresh.
    bindEnded(QStringLiteral("ivanov@%1").arg(SessionUsers::kDomain), QString(), LoginThrottle::BindEnd::Passed);
    QFile::remove(QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd")));
    m_file.remove();
}

void tst_LoginCommand::refusals_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("rows");
    const int running = SessionRegistry::StateRunning;
    const QString right = "login=\"Ivanov\" " + password();
    QTest::newRow("type 1, version in another form")
        << login(right + " version=\"2022.01\"", 1) << running << 6 << QStringList();
    QTest::newRow("type 1, no version") << login(right, 1) << running << 6 << QStringList();
    QTest::newRow("no protocol version")
        << QString("<command::login client_type=\"2\" login=\"Ivanov\" %1/>").arg(password()) << running << 6
        << QStringList();
    QTest::newRow("wrong password") << login("login=\"Ivanov\" password=\"guess\"") << running << 1
                                    << QStringList{"102|5|0|2||" + kNoPeer};
    QTest::newRow("unknown login") << login("login=\"nobody\" " + password()) << running << 1
                                   << QStringList{"-1|2|0|2|nobody|" + kNoPeer};
    QTest::newRow("blocked user") << login("login=\"Blocked\" " + password()) << running << 13
                                  << QStringList{"103|4|0|2||" + kNoPeer};
    QTest::newRow("caches loading") << login(right) << int(SessionRegistry::StateLoading) << 14 << QStringList();
    QTest::newRow("stop scheduled") << login(right) << int(SessionRegistry::StateStopScheduled) << 4
                                    << QStringList();
}

// Every refusal answers its code, registers nothing and writes no "done"
// line; only refused accounts and blocked users are journalled.
void tst_LoginCommand::refusals()
{
    QFETCH(QString, request);
    QFETCH(int, state);
    QFETCH(int, code);
    QFETCH(QStringList, rows);
    SessionRegistry::instance()->setServerState(state);
    const int peak = SessionRegistry::instance()->takePeakSessionCount();
    QCOMPARE(runRequest<LoginCommandFactory>(request, &m_socket), QStringList{error(code)});
    QCOMPARE(journal(), rows);
    QCOMPARE(Command::boundSession(&m_socket), QString());
    QCOMPARE(SessionRegistry::instance()->takePeakSessionCount(), peak);
    const QByteArray log = readFile(QStringLiteral("log/command_log_%1.txt")
                                        .arg(QDate::currentDate().toString("yyyyMMdd")));
    QVERIFY(log.contains("LoginCommand start"));
    QVERIFY(!log.contains("LoginCommand done"));
}

void tst_LoginCommand::successfulLogin()
{
    const QStringList replies = runRequest<LoginCommandFactory>(
        login("login=\"IVANOV\" version=\"202201\" " + password(), 1), &m_socket);
    const QString sessionId = sessionIdOf(replies);
    QVERIFY2(QRegularExpression("^\\d+_102$").match(sessionId).hasMatch(), qPrintable(replies.join('\n')));
    QVERIFY(replies.first().contains("<vid_smet_info "));

    const SessionUserInfo session = SessionRegistry::instance()->getSession(sessionId);
    QCOMPARE(session.id, SessionUsers::kIvanov);
    QCOMPARE(session.modules, SessionUsers::kModules);
    QList<int> roles = session.roles;
    std::sort(roles.begin(), roles.end());
    QCOMPARE(roles, (QList<int>{1, 2}));
    QCOMPARE(session.rightsMask, SessionUsers::rightsMask());
    QCOMPARE(session.clientType, 1);
    QCOMPARE(session.host, QStringLiteral("pc-7"));
    QCOMPARE(session.systemLogin, QStringLiteral("ivanov"));
    QCOMPARE(session.ip, QString());
    QCOMPARE(Command::boundSession(&m_socket), sessionId);
    QCOMPARE(journal(), QStringList{"102|0|0|1||" + kNoPeer});
    QVERIFY(readFile(QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd")))
                .contains("LoginCommand done\t"));
    SessionRegistry::instance()->removeUser(sessionId);
}

void tst_LoginCommand::rootFallsBackToGroupThenCompany_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("groupRoot");
    QTest::addColumn<QString>("root");
    QTest::newRow("own root") << "Rooted" << "/group" << "/own";
    QTest::newRow("group's root") << "Ivanov" << "/group" << "/group";
    QTest::newRow("company's root") << "Ivanov" << "" << "/trust";
}

void tst_LoginCommand::rootFallsBackToGroupThenCompany()
{
    QFETCH(QString, user);
    QFETCH(QString, groupRoot);
    QFETCH(QString, root);
    QVERIFY(m_file.db().exec(QString("UPDATE users SET root = '%1' WHERE id = 101").arg(groupRoot)));
    fillCaches();
    const QStringList replies =
        runRequest<LoginCommandFactory>(login(QString("login=\"%1\" ").arg(user) + password()), &m_socket);
    const QString sessionId = sessionIdOf(replies);
    QVERIFY2(!sessionId.isEmpty(), qPrintable(replies.join('\n')));
    QCOMPARE(SessionRegistry::instance()->getSession(sessionId).root, root);
    QVERIFY(replies.first().contains(QString(" root=\"%1\"").arg(root)));
    SessionRegistry::instance()->removeUser(sessionId);
}

// The same user with the same client product displaces the older session;
// another product keeps its own.
void tst_LoginCommand::secondLoginDisplacesTheFirst()
{
    QBuffer first;
    QBuffer second;
    QBuffer other;
    const QString request = "login=\"Ivanov\" " + password();
    const QString firstId = sessionIdOf(runRequest<LoginCommandFactory>(login(request), &first));
    const QString otherId = sessionIdOf(runRequest<LoginCommandFactory>(login(request, 4), &other));
    const QString secondId = sessionIdOf(runRequest<LoginCommandFactory>(login(request), &second));
    QVERIFY(!firstId.isEmpty() && !secondId.isEmpty() && firstId != secondId);

    SessionRegistry* registry = SessionRegistry::instance();
    QVERIFY(!registry->hasSession(firstId));
    QVERIFY(registry->isSessionDisplaced(firstId));
    QVERIFY(registry->hasSession(secondId));
    QVERIFY(registry->hasSession(otherId));
    // The first connection's binding no longer admits requests.
    std::unique_ptr<Command> check(LoginCommandFactory().create(QDomElement()));
    QStringList replies;
    QObject::connect(check.get(), &Command::signalSendCmd, [&](QIODevice*, const QString& text) { replies << text; });
    CommandFrame::Session onConnection;
    onConnection.source = SessionSource::Connection;
    QVERIFY(!CommandFrame::run(*check, onConnection, &first, QHostAddress()));
    QCOMPARE(replies, QStringList{CmdCreator::sessionNotFound(true)});
    registry->removeUser(secondId);
    registry->removeUser(otherId);
}

void tst_LoginCommand::aLoginPastItsUsersCapMakesNothing_data()
{
    QTest::addColumn<bool>("domain");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<qint64>("user");
    QTest::newRow("local account") << false << "login=\"Ivanov\" " + password() << SessionUsers::kIvanov;
    // Charged from the directory's answer, long after the request came.
    QTest::newRow("domain account")
        << true << QStringLiteral("domain=\"%1\" login=\"typed\" password=\"Доменный-1\"").arg(m_slapd.host())
        << SessionUsers::kDomainUser;
}

// Refused at its user's cap, an accepted login is charged before it makes
// anything: the user's older session of the same client stays, no session
// is registered or bound, nothing is journalled and nothing answered (the
// channel closes the connection).
void tst_LoginCommand::aLoginPastItsUsersCapMakesNothing()
{
    QFETCH(bool, domain);
    QFETCH(QString, attributes);
    QFETCH(qint64, user);
    ServerSettings::setUseDomainAuth(domain);
    fillCaches();
    QBuffer older;
    const QString olderId = sessionIdOf(runRequest<LoginCommandFactory>(login(attributes), &older));
    QVERIFY(!olderId.isEmpty());
    const QStringList journalled = journal();
    // The second take is the sessions open now.
    SessionRegistry::instance()->takePeakSessionCount();
    const int peak = SessionRegistry::instance()->takePeakSessionCount();

    const auto place = std::make_shared<FullPlace>();
    QCOMPARE(runRequest<LoginCommandFactory>(login(attributes), &m_socket, nullptr, place), QStringList());
    QCOMPARE(place->asked, QList<qint64>{user});
    QVERIFY(SessionRegistry::instance()->hasSession(olderId));
    QCOMPARE(SessionRegistry::instance()->takePeakSessionCount(), peak);
    QCOMPARE(Command::boundSession(&m_socket), QString());
    QCOMPARE(journal(), journalled);
    SessionRegistry::instance()->removeUser(olderId);
}

void tst_LoginCommand::domainLogin_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<bool>("trustClients");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("row"); // journalled when refused
    const QString domain = QStringLiteral("domain=\"%1\" login=\"typed\" ").arg(m_slapd.host());
    // The account's wrong password, under the account.
    const QString refused = QStringLiteral("%1|5|0|2||").arg(SessionUsers::kDomainUser) + kNoPeer;
    QTest::newRow("directory password") << domain + "password=\"Доменный-1\"" << false << true << QString();
    QTest::newRow("no password sent") << domain << false << false << refused;
    QTest::newRow("no password sent, clients trusted") << domain << true << true << QString();
    QTest::newRow("wrong directory password") << domain + "password=\"Доменный-2\"" << false << false << refused;
    QTest::newRow("wrong password, clients trusted") << domain + "password=\"Доменный-2\"" << true << false
                                                     << refused;
    QTest::newRow("the local password is not the directory's") << domain + password() << false << false
                                                               << refused;
    QTest::newRow("unknown domain") << "domain=\"other.local\" login=\"typed\" password=\"Доменный-1\"" << false
                                    << false << "-1|2|0|2|typed/other.local|" + kNoPeer;
}

// The directory is asked over StartTLS, trusting the test's CA only.
void tst_LoginCommand::domainLogin()
{
    QFETCH(QString, attributes);
    QFETCH(bool, trustClients);
    QFETCH(bool, accepted);
    QFETCH(QString, row);
    ServerSettings::setUseDomainAuth(true);
    ServerSettings::setDomainLoginTrustClient(trustClients);
    fillCaches();
    const QStringList replies = runRequest<LoginCommandFactory>(login(attributes), &m_socket);
    const QString sessionId = sessionIdOf(replies);
    if (accepted) {
        QCOMPARE(SessionRegistry::instance()->getSession(sessionId).id, SessionUsers::kDomainUser);
        QCOMPARE(Command::boundSession(&m_socket), sessionId);
        SessionRegistry::instance()->removeUser(sessionId);
    } else {
        QCOMPARE(replies, QStringList{error(1)});
        QCOMPARE(journal(), QStringList{row});
    }
}

void tst_LoginCommand::repeatedRefusalsArePaused_data()
{
    QTest::addColumn<QString>("typed"); // five times, then again with the password
    QTest::addColumn<QString>("row");
    QTest::newRow("an account: his row, the password not checked")
        << "Ivanov" << QString("%1|8|0|2||%2").arg(SessionUsers::kIvanov).arg(kNoPeer);
    QTest::newRow("a name of no account: the row of one") << "nobody" << "-1|2|0|2|nobody|" + kNoPeer;
}

// After five refusals within a minute the next attempt is not checked,
// though its password may be right: it is answered and journalled as not
// checked, never as a wrong password. Each refused attempt, a second apart,
// is journalled.
void tst_LoginCommand::repeatedRefusalsArePaused()
{
    QFETCH(QString, typed);
    QFETCH(QString, row);
    for (int i = 0; i < LoginThrottle::kMaxFailures; ++i) {
        m_now += 1001;
        QCOMPARE(runRequest<LoginCommandFactory>(login(QStringLiteral("login=\"%1\" password=\"guess\"").arg(typed)),
                                                 &m_socket),
                 QStringList{error(1)});
    }
    m_now += 1001;
    QCOMPARE(runRequest<LoginCommandFactory>(login(QStringLiteral("login=\"%1\" ").arg(typed.toLower()) + password()),
                                             &m_socket),
             QStringList{error(14)});
    QCOMPARE(journal().size(), LoginThrottle::kMaxFailures + 1);
    QCOMPARE(journal().last(), row);
    QCOMPARE(lastAddInfo().startsWith(QStringLiteral("Пароль не проверен")), row.contains(QLatin1String("|8|")));
    // Another login from the same address is not held up.
    QVERIFY(!sessionIdOf(runRequest<LoginCommandFactory>(login("login=\"Rooted\" " + password()), &m_socket))
                 .isEmpty());
}

// Five typos at his desk, then the right password again every ten seconds,
// as the client's "try again shortly" tells him: each try during the pause
// is answered as not checked and does not lengthen it, and once the minute
// his typos earned is over he gets in.
void tst_LoginCommand::aPersonWhoRetriesAsToldGetsIn()
{
    const QDateTime start = QDateTime::currentDateTimeUtc();
    std::atomic<qint64> throttleMs{0};
    LoginThrottle::instance()->setClock([start, &throttleMs] { return start.addMSecs(throttleMs.load()); });
    const QHostAddress desk(QStringLiteral("10.3.0.7"));
    const auto tryLogin = [&](const QString& typed) {
        m_now += 1001;
        return runRequest<LoginCommandFactory>(login(QStringLiteral("login=\"Ivanov\" password=\"%1\"").arg(typed)),
                                               &m_socket, nullptr, nullptr, desk);
    };
    QVERIFY(!sessionIdOf(tryLogin(SessionUsers::password())).isEmpty());
    for (int i = 0; i < LoginThrottle::kMaxFailures; ++i)
        QCOMPARE(tryLogin(QStringLiteral("typo")), QStringList{error(1)});
    for (qint64 at = 0; at < LoginThrottle::kFirstPauseMs; at += 10000) {
        throttleMs = at;
        QCOMPARE(tryLogin(SessionUsers::password()), QStringList{error(14)});
    }
    throttleMs = LoginThrottle::kFirstPauseMs;
    QVERIFY(!sessionIdOf(tryLogin(SessionUsers::password())).isEmpty());
    LoginThrottle::instance()->setClock(nullptr);
}

// His desk is his computer, not its IPv6 network: a colleague at another
// computer of the network typing his login with wrong passwords keeps him
// out of nowhere but that network's other computers.
void tst_LoginCommand::aColleagueOnHisNetworkKeepsNoOneFromHisDesk()
{
    const QHostAddress desk(QStringLiteral("2001:db8:aaaa:1::10"));
    const QHostAddress colleague(QStringLiteral("2001:db8:aaaa:1::99"));
    const auto tryLogin = [&](const QString& typed, const QHostAddress& from) {
        m_now += 1001;
        return runRequest<LoginCommandFactory>(login(QStringLiteral("login=\"Ivanov\" password=\"%1\"").arg(typed)),
                                               &m_socket, nullptr, nullptr, from);
    };
    QVERIFY(!sessionIdOf(tryLogin(SessionUsers::password(), desk)).isEmpty());
    for (int i = 0; i < 2 * LoginThrottle::kMaxFailures; ++i)
        tryLogin(QStringLiteral("guess"), colleague);
    QCOMPARE(tryLogin(SessionUsers::password(), QHostAddress(QStringLiteral("2001:db8:aaaa:1::77"))),
             QStringList{error(14)});
    for (int i = 0; i < 3; ++i)
        QVERIFY(!sessionIdOf(tryLogin(SessionUsers::password(), desk)).isEmpty());
    LoginThrottle::instance()->recordSuccess(QStringLiteral("Ivanov"), colleague.toString());
}

// A burst of refusals from one address is journalled once a second: the
// first at once, the next row saying how many were left out, and so are the
// command log's lines of requests without a session. A login that succeeds
// meanwhile is journalled as ever.
void tst_LoginCommand::refusalsOfOneAddressArePaced()
{
    const int burst = 20;
    for (int i = 0; i < burst; ++i) {
        m_now = i * 10;
        QCOMPARE(runRequest<LoginCommandFactory>(login(QStringLiteral("login=\"guess%1\" password=\"x\"").arg(i)),
                                                 &m_socket),
                 QStringList{error(1)});
    }
    const QString sessionId =
        sessionIdOf(runRequest<LoginCommandFactory>(login("login=\"ivanov\" " + password()), &m_socket));
    QVERIFY(!sessionId.isEmpty());
    SessionRegistry::instance()->removeUser(sessionId);
    Command::bindSession(&m_socket, QString());
    m_now = 1500;
    QCOMPARE(runRequest<LoginCommandFactory>(login("login=\"late\" password=\"x\""), &m_socket),
             QStringList{error(1)});

    QCOMPARE(journal(), (QStringList{"-1|2|0|2|guess0|" + kNoPeer, "102|0|0|2||" + kNoPeer,
                                     "-1|2|0|2|late|" + kNoPeer}));
    QCOMPARE(m_file.db().rows("SELECT add_info FROM access_history ORDER BY rowid").last(),
             QStringLiteral("(19 more such rows left out)"));
    const QByteArray log = readFile(QStringLiteral("log/command_log_%1.txt")
                                        .arg(QDate::currentDate().toString("yyyyMMdd")));
    QCOMPARE(log.count("LoginCommand start"), 2);
    QVERIFY(log.contains("LoginCommand start (20 more such lines left out)"));
    QVERIFY(log.contains("LoginCommand done\t"));
}

void tst_LoginCommand::successfulLoginsBeyondAFewASecondAreCounted_data()
{
    QTest::addColumn<QList<qint64>>("logins");
    QTest::addColumn<qint64>("flushAt");
    // Each login row: the second of its stamp, "|", its note.
    QTest::addColumn<QStringList>("rows");

    const int few = LoginCommand::kLoginRowsPerSecond;
    auto every = [](int count, qint64 first, qint64 step) {
        QList<qint64> times;
        for (int i = 0; i < count; ++i)
            times << first + i * step;
        return times;
    };
    // count rows of second without a note; count rows a second each from second.
    auto plain = [](int count, int second, int step = 0) {
        QStringList rows;
        for (int i = 0; i < count; ++i)
            rows << QStringLiteral("%1|").arg(second + i * step);
        return rows;
    };

    QTest::newRow("a few within a second: a row each") << every(few, 0, 40) << qint64(2500) << plain(few, 0);
    QTest::newRow("past the few: the rest counted into one row once they end")
        << every(few + 6, 0, 20) << qint64(2500) << plain(few, 0) + QStringList{"0|(5 more such rows left out)"};
    QTest::newRow("past the few: the next second's first row counts them")
        << every(few + 3, 0, 20) + QList<qint64>{1500} << qint64(-1)
        << plain(few, 0) + QStringList{"1|(3 more such rows left out)"};
    QTest::newRow("a second apart: a row each")
        << every(few + 2, 0, 1001) << qint64(-1) << plain(few + 2, 0, 1);
}

// A user's successful logins are journalled as ever up to a few a second;
// past them one row, written once they end or with the next second's first,
// says how many were left out, and keeps the moment of its own login. Every
// login is a row or counted in one.
void tst_LoginCommand::successfulLoginsBeyondAFewASecondAreCounted()
{
    QFETCH(QList<qint64>, logins);
    QFETCH(qint64, flushAt);
    QFETCH(QStringList, rows);
    const QDateTime start(QDate(2024, 3, 5), QTime(10, 0, 0));
    AccessMonitoringMgr::setClock([this, start] { return start.addMSecs(m_now.load()); });
    QString sessionId;
    for (qint64 at : qAsConst(logins)) {
        m_now = at;
        sessionId = sessionIdOf(runRequest<LoginCommandFactory>(login("login=\"Ivanov\" " + password()), &m_socket));
        QVERIFY(!sessionId.isEmpty());
    }
    if (flushAt >= 0) {
        m_now = flushAt;
        PacedOutput::flushEnded();
    }
    AccessMonitoringMgr::setClock(nullptr);
    SessionRegistry::instance()->removeUser(sessionId);

    const QStringList written = m_file.db().rows(
        "SELECT user_id, date, add_info FROM access_history WHERE event_type = 0 AND action = 0 ORDER BY rowid");
    QStringList seen;
    int counted = 0;
    for (const QString& row : written) {
        const QStringList fields = row.split('|');
        QCOMPARE(fields.value(0), QString::number(SessionUsers::kIvanov));
        seen << QString::number(start.secsTo(QDateTime::fromString(fields.value(1), "yyyyMMddhhmmss"))) + '|'
                    + fields.value(2);
        counted += 1 + QRegularExpression("\\((\\d+) more").match(fields.value(2)).captured(1).toInt();
    }
    QCOMPARE(seen, rows);
    QCOMPARE(counted, logins.size());
}

// Valid logins of two accounts, alternating faster than people log in: the
// few a second are journalled over both together, not a few each, and the
// row written once they end counts each account's left out on its own.
void tst_LoginCommand::validLoginsOfManyAccountsAreBoundedAsAWhole()
{
    const int logins = 3 * LoginCommand::kLoginRowsPerSecond;
    QStringList sessions;
    for (int i = 0; i < logins; ++i) {
        m_now = i;
        const QString name = i % 2 ? QStringLiteral("Rooted") : QStringLiteral("Ivanov");
        sessions << sessionIdOf(runRequest<LoginCommandFactory>(login("login=\"" + name + "\" " + password()), &m_socket));
        QVERIFY(!sessions.last().isEmpty());
    }
    m_now = 2500;
    PacedOutput::flushEnded();
    for (const QString& session : qAsConst(sessions))
        SessionRegistry::instance()->removeUser(session);
    const QStringList notes =
        m_file.db().rows("SELECT add_info FROM access_history WHERE event_type = 0 AND action = 0 ORDER BY rowid");
    QCOMPARE(notes.size(), LoginCommand::kLoginRowsPerSecond + 1);
    const int left = logins - LoginCommand::kLoginRowsPerSecond - 1;
    // The last login was Rooted's.
    QCOMPARE(notes.last(), QStringLiteral("(%1 more such rows left out; rows of other accounts left out: Ivanov %2)")
                               .arg(left / 2)
                               .arg(left - left / 2));
}

// Wrong logins, each from an address of its own: what all of them journal
// in a second is bounded, and the row written once the burst has ended says
// how many were left out and from how many addresses.
void tst_LoginCommand::refusalsFromManyAddressesAreBoundedAsAWhole()
{
    const int addresses = 3 * PacedOutput::peerEntriesPerSecond();
    for (int i = 0; i < addresses; ++i) {
        const QHostAddress peer(QStringLiteral("10.1.0.%1").arg(i + 1));
        QCOMPARE(runRequest<LoginCommandFactory>(login("login=\"nobody\" password=\"x\""), &m_socket, nullptr, nullptr,
                                                 peer),
                 QStringList{error(1)});
    }
    const int atOnce = journal().size();
    QVERIFY2(atOnce > 0 && atOnce <= PacedOutput::peerEntriesPerSecond() + 1, qPrintable(QString::number(atOnce)));
    m_now = 1001;
    PacedOutput::flushEnded();
    const QStringList notes = m_file.db().rows("SELECT add_info FROM access_history ORDER BY rowid");
    QCOMPARE(notes.size(), atOnce + 1);
    const int leftOut = addresses - atOnce - 1;
    QCOMPARE(notes.last(), QStringLiteral("(%1 more such rows from %1 addresses left out)").arg(leftOut));
}

// From one address, a flood of unknown names with two accounts' wrong
// passwords among them: the accounts' rows are paced apart from the unknown
// names', each account named under its own id, and the row of the unknown
// names written once the burst has ended counts the rest.
void tst_LoginCommand::anAccountIsNamedBehindAFloodOfUnknownNames()
{
    const QHostAddress peer(QStringLiteral("10.2.0.1"));
    QStringList names;
    for (int i = 0; i < 30; ++i)
        names << QStringLiteral("nobody%1").arg(i);
    names.insert(10, QStringLiteral("Ivanov"));
    names.insert(20, QStringLiteral("Rooted"));
    for (const QString& name : qAsConst(names)) {
        m_now += 10;
        QCOMPARE(runRequest<LoginCommandFactory>(login(QStringLiteral("login=\"%1\" password=\"x\"").arg(name)),
                                                 &m_socket, nullptr, nullptr, peer),
                 QStringList{error(1)});
    }
    m_now = 1500;
    PacedOutput::flushEnded();
    const QString row = QStringLiteral("-1|2|0|2|%1|10.2.0.1");
    const QString wrong = QStringLiteral("%1|5|0|2||10.2.0.1");
    QStringList rows = journal();
    QCOMPARE(rows.mid(0, 2), (QStringList{row.arg("nobody0"), wrong.arg(SessionUsers::kIvanov)}));
    rows.sort();
    QCOMPARE(rows, (QStringList{row.arg("nobody0"), row.arg("nobody29"), wrong.arg(SessionUsers::kIvanov),
                                wrong.arg(SessionUsers::kRooted)}));
    QCOMPARE(m_file.db().rows("SELECT add_info FROM access_history WHERE user_id = -1 ORDER BY rowid").last(),
             QStringLiteral("(28 more such rows left out)"));
}

// Wrong passwords of many existing accounts, each from an address of its
// own, second after second: past what all peers may write, the rows of
// every account together are one a second, each row's count of its own
// account, the others' counts named in it; every login is a row or counted
// in one.
void tst_LoginCommand::aFloodOverManyAccountsWritesAFewRowsASecond()
{
    const int share = PacedOutput::peerEntriesPerSecond();
    const int accounts = 3 * share;
    for (int i = 0; i < accounts; ++i)
        QVERIFY(StorageUserRows::addEntry(m_file.db(), 200 + i, SessionUsers::kGroup, StorageUserRows::User,
                                          QStringLiteral("account%1").arg(i)));
    fillCaches();
    const int seconds = 3;
    for (int second = 0; second < seconds; ++second) {
        m_now = second * 1500;
        const int before = journal().size();
        for (int i = 0; i < accounts; ++i) {
            const QHostAddress peer(QStringLiteral("10.3.%1.%2").arg(second).arg(i + 1));
            QCOMPARE(runRequest<LoginCommandFactory>(
                         login(QStringLiteral("login=\"account%1\" password=\"x\"").arg(i)), &m_socket, nullptr,
                         nullptr, peer),
                     QStringList{error(1)});
        }
        const int written = journal().size() - before;
        QVERIFY2(written <= share + 1, qPrintable(QString::number(written)));
    }
    m_now = seconds * 1500;
    PacedOutput::flushEnded();
    int counted = 0;
    const QStringList notes = m_file.db().rows("SELECT COALESCE(add_info, '') FROM access_history ORDER BY rowid");
    for (const QString& note : notes) {
        ++counted;
        PacedOutput::LeftOut leftOut;
        if (note.isEmpty())
            continue;
        QVERIFY2(PacedOutput::readNote(note, &leftOut), qPrintable(note));
        counted += leftOut.count + leftOut.moreCount;
        for (const QString& named : leftOut.otherObjects.split(", ", Qt::SkipEmptyParts)) {
            QVERIFY2(named.startsWith("account"), qPrintable(note));
            counted += named.section(' ', -1).toInt();
        }
    }
    QCOMPARE(counted, seconds * accounts);
}

void tst_LoginCommand::overlongTexts_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("journalParam");
    const QString login = QString(300, 'L');
    const QString cut = QString(256, 'L');
    QTest::newRow("login") << QString("login=\"%1\" ").arg(login) + password() << cut;
    QTest::newRow("login of 4 MiB") << QString("login=\"%1\" ").arg(QString(4 << 20, 'L')) + password() << cut;
    for (const char* name : {"system_login", "domain", "host", "ip", "version"})
        QTest::newRow(name) << QString("login=\"Ivanov\" %1=\"%2\" ").arg(name, QString(257, 'x')) + password()
                            << "Ivanov";
    QTest::newRow("password") << QString("login=\"Ivanov\" password=\"%1\"").arg(QString(1025, 'p')) << "Ivanov";
}

// Refused as a wrong password before any lookup or throttle entry, with one
// journal row whose login is cut; a text at its bound still logs in.
void tst_LoginCommand::overlongTexts()
{
    QFETCH(QString, attributes);
    QFETCH(QString, journalParam);
    const int remembered = LoginThrottle::instance()->size();
    // The attributes given last win: the factory reads each name once.
    QCOMPARE(runRequest<LoginCommandFactory>(
                 QString("<command::login client_type=\"2\" protocol_version=\"10\" %1/>").arg(attributes),
                 &m_socket),
             QStringList{error(1)});
    QCOMPARE(journal(), QStringList{"-1|2|0|2|" + journalParam + '|' + kNoPeer});
    QCOMPARE(LoginThrottle::instance()->size(), remembered);

    const QString atBound =
        QString("host=\"%1\" login=\"Ivanov\" password=\"%2\"").arg(QString(256, 'h'), SessionUsers::password());
    const QString sessionId = sessionIdOf(runRequest<LoginCommandFactory>(
        QString("<command::login client_type=\"2\" protocol_version=\"10\" %1/>").arg(atBound), &m_socket));
    QVERIFY(!sessionId.isEmpty());
    SessionRegistry::instance()->removeUser(sessionId);
}

// Wrong passwords of one account from other addresses keep its password from
// the directory: refused unchecked, journalled as the account's login not
// checked, and answered so, never as a wrong password: it may be right.
void tst_LoginCommand::heldDomainAccountIsNotAsked()
{
    ServerSettings::setUseDomainAuth(true);
    fillCaches();
    const QString account = QStringLiteral("ivanov@%1").arg(SessionUsers::kDomain);
    // The buffer's address must not be one of the account's desks for this:
    // his logins from as many others push it out.
    for (int i = 1; i <= LoginThrottle::kDesksPerAccount; ++i)
        bindEnded(account, QStringLiteral("10.9.9.%1").arg(i), LoginThrottle::BindEnd::Passed);
    for (int i = 0; i < 5; ++i)
        bindEnded(account, QStringLiteral("10.0.0.%1").arg(i), LoginThrottle::BindEnd::Failed);
    LogCapture log;
    const QString attributes = QStringLiteral("domain=\"%1\" password=\"Доменный-1\"").arg(m_slapd.host());
    QCOMPARE(runRequest<LoginCommandFactory>(login(attributes), &m_socket), QStringList{error(14)});
    QCOMPARE(journal(), QStringList{QString("%1|8|0|2||%2").arg(SessionUsers::kDomainUser).arg(kNoPeer)});
    QVERIFY2(lastAddInfo().startsWith(QStringLiteral("Пароль не проверен")), qPrintable(lastAddInfo()));
    QCOMPARE(log.count(QStringLiteral("refused unchecked")), 1);
}

QTEST_GUILESS_MAIN(tst_LoginCommand)
#include "tst_logincommand.moc"
