// Domain logins against the real server: the directory's password checked
// over StartTLS, the trusting setting and its warning at start, the address
// the journal keeps, a directory that never answers holding up no one else,
// and one that answers late: what reaches it of an account guessed from many
// addresses, or of logins whose clients have left, a quiet login beside the
// guesses of many accounts, a person's own logins made at once, and his
// desk still his after a restart.
#include "Commands/CoreCommands/loginthrottle.h"
#include "commandclient.h"
#include "delayingproxy.h"
#include "peerconnections.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionusers.h"
#include "slapdprocess.h"
#include "storagedbfile.h"
#include "waitmargin.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

const QString kClaimedIp = QStringLiteral("10.66.66.66");
const QString kIp = QStringLiteral("127.0.0.1");
const qint64 kSilentDomain = 2;
const qint64 kSilentUser = 106;
const int kLdapTimeoutMs = 3000;
// The directory that answers each check late, its accounts and their
// passwords.
const qint64 kSlowDomain = 3;
const int kSlowMs = 500;
const qint64 kGuessedUser = 107;
const qint64 kQuietUser = 108;
const qint64 kLeftUser = 109;
const qint64 kPersonUser = 110;
const qint64 kDeskUser = 111;
const QString kGuessedPassword = QStringLiteral("Доменный-3");
const QString kQuietPassword = QStringLiteral("Доменный-4");
const QString kLeftPassword = QStringLiteral("Доменный-5");
const QString kPersonPassword = QStringLiteral("Доменный-6");
const QString kDeskPassword = QStringLiteral("Доменный-7");
// Few workers and the default bound, so that the checks of one account, and
// those waiting for the directory, outnumber the workers.
const int kCheckThreads = 2;
const int kBindBound = 5;
// The accounts guessed at once beside a quiet login, each a few times: a
// turn of each before the quiet login would cost it seconds.
const int kGuessedAccounts = 16;
const int kGuessesEach = 3;
const qint64 kFirstGuessedUser = 200;

QString guessedAccount(int i)
{
    return QStringLiteral("guessed%1").arg(i);
}

QString domainLogin(const QString& account, const QString& domain, const QString& password = QString())
{
    const QString passwordAttribute = password.isNull() ? QString() : QStringLiteral("password=\"%1\"").arg(password);
    return QStringLiteral("<command::login client_type=\"2\" protocol_version=\"10\" login=\"typed\" host=\"pc-7\" "
                          "system_login=\"%1\" domain=\"%2\" ip=\"%3\" %4/>")
        .arg(account, domain, kClaimedIp, passwordAttribute);
}

QString error(int code)
{
    return QStringLiteral("information::error code=%1 removeTab=1").arg(code);
}

} // namespace

class tst_DomainLoginServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void trustingSettingWarnsAtStart();
    void logins_data();
    void logins();
    void silentDirectoryHoldsNoOneElse();
    void answerAfterTheClientLeftStillCounts();
    void guessesFromManyAddressesAtOnce();
    void checksOfClientsThatLeftNeverReachTheDirectory();
    void manyAccountsGuessedBesideAQuietLogin();
    void aPersonsLoginsMadeAtOnceAllGetIn();
    void aPersonsDeskIsHisAfterARestart();

private:
    void startServer();
    QStringList newRows() const
    {
        return m_file.db().rows(QStringLiteral("SELECT user_id, action, event_type, params, ip FROM access_history "
                                               "WHERE rowid > %1 AND event_type <> 11 ORDER BY rowid")
                                    .arg(m_seenRow));
    }
    void markRowsSeen() { m_seenRow = m_file.db().value("SELECT max(rowid) FROM access_history").toLongLong(); }
    QString silentHost() const { return QStringLiteral("127.0.0.1:%1").arg(m_silent.serverPort()); }
    QString slowHost() const { return QStringLiteral("127.0.0.1:%1").arg(m_slow->port()); }
    // A domain login of the slow directory's account from an address of its
    // own; its reply.
    QString slowLogin(const QString& account, const QString& password, const QHostAddress& from)
    {
        CommandClient client;
        return connectFrom(client.socket(), from, m_ports.cmd) ? client.request(domainLogin(account, slowHost(), password))
                                                               : QString();
    }
    // Taken, they stay open (children of the server), and the next
    // connection of the directory is a new pending one.
    void takeSilentConnections()
    {
        while (m_silent.hasPendingConnections())
            m_silent.nextPendingConnection();
    }

    SlapdProcess m_slapd;
    // Takes the directory's connections and never says a word.
    QTcpServer m_silent;
    // The same directory, answering each check kSlowMs late.
    std::unique_ptr<DelayingProxy> m_slow;
    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    qint64 m_seenRow = 0;
};

void tst_DomainLoginServer::initTestCase()
{
    m_slapd.addAccount("Sales", "Ivanov", "ivanov", "Доменный-1");
    m_slapd.addAccount("Sales", "Sidorov", "sidorov", kGuessedPassword);
    m_slapd.addAccount("Sales", "Kuznetsov", "kuznetsov", kQuietPassword);
    m_slapd.addAccount("Sales", "Smirnov", "smirnov", kLeftPassword);
    m_slapd.addAccount("Sales", "Popov", "popov", kPersonPassword);
    m_slapd.addAccount("Sales", "Orlov", "orlov", kDeskPassword);
    for (int i = 0; i < kGuessedAccounts; ++i)
        m_slapd.addAccount("Sales", guessedAccount(i), guessedAccount(i), kGuessedPassword);
    m_slapd.logOperations();
    QVERIFY(m_slapd.useTls());
    // The server inherits it: the test's CA is the one it trusts.
    qputenv("LDAPTLS_CACERT", m_slapd.caFile().toUtf8());
    QVERIFY(m_slapd.start());
    QVERIFY(m_silent.listen(QHostAddress::LocalHost));
    m_slow = std::make_unique<DelayingProxy>(m_slapd.port(), kSlowMs);
    QVERIFY(m_slow->port() != 0);

    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(SessionUsers::write(m_file.db(), m_slapd.host(), SlapdProcess::adminDn(), SlapdProcess::adminPassword()));
    QVERIFY(StorageUserRows::addEntry(m_file.db(), kSilentUser, SessionUsers::kGroup, StorageUserRows::User, "petrov",
                                      {{"mask", SessionUsers::kModules}, {"domain_id", kSilentDomain}}));
    QVERIFY(m_file.db().insertRow("domains", {{"id", kSilentDomain},
                                              {"name", silentHost()},
                                              {"dn", "silent.local"},
                                              {"login", ""},
                                              {"password", ""}}));
    QVERIFY(m_file.db().insertRow("domains", {{"id", kSlowDomain},
                                              {"name", slowHost()},
                                              {"dn", "corp.local"},
                                              {"login", SlapdProcess::adminDn()},
                                              {"password", SlapdProcess::adminPassword().toUtf8().toBase64()}}));
    QMap<qint64, QString> slowUsers{
        {kGuessedUser, "sidorov"}, {kQuietUser, "kuznetsov"}, {kLeftUser, "smirnov"}, {kPersonUser, "popov"},
        {kDeskUser, "orlov"}};
    for (int i = 0; i < kGuessedAccounts; ++i)
        slowUsers.insert(kFirstGuessedUser + i, guessedAccount(i));
    for (auto user = slowUsers.cbegin(); user != slowUsers.cend(); ++user)
        QVERIFY(StorageUserRows::addEntry(m_file.db(), user.key(), SessionUsers::kGroup, StorageUserRows::User,
                                          user.value(), {{"mask", SessionUsers::kModules}, {"domain_id", kSlowDomain}}));
    QVERIFY(m_file.db().execAll({"DELETE FROM access_history"}));

    m_ports = useFreePorts();
    writeServerSetting("use_domain_auth", true);
    writeServerSetting("domain_login_trust_client", 1);
    writeServerSetting("ldap_timeout_ms", kLdapTimeoutMs);
    writeServerSetting("ldap_check_threads", kCheckThreads);
    writeServerSetting("domain_bind_max_failures", kBindBound);
    QVERIFY(ServerProcess::install());
    startServer();
}

void tst_DomainLoginServer::startServer()
{
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    QTRY_VERIFY_WITH_TIMEOUT(m_server->errors().contains("caches fiiled for:"), ServerProcess::kWaitMs);
}

void tst_DomainLoginServer::cleanupTestCase()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// The site chose it, so the server runs; but it says so at every start.
void tst_DomainLoginServer::trustingSettingWarnsAtStart()
{
    QCOMPARE(m_server->errors().count("domain_login_trust_client is on"), 1);
    writeServerSetting("domain_login_trust_client", 0);
}

void tst_DomainLoginServer::logins_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("trustClients");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("row");
    // Without the address, which the test adds.
    const QString loggedIn = QStringLiteral("105|0|0||");
    // A wrong password is the account's, as is one left out.
    const QString refused = QStringLiteral("105|5|0||");
    QTest::newRow("directory password") << domainLogin("ivanov", m_slapd.host(), "Доменный-1") << false << true
                                        << loggedIn;
    QTest::newRow("wrong password") << domainLogin("ivanov", m_slapd.host(), "Доменный-2") << false << false
                                    << refused;
    QTest::newRow("no password") << domainLogin("ivanov", m_slapd.host()) << false << false << refused;
    QTest::newRow("empty password") << domainLogin("ivanov", m_slapd.host(), "") << false << false << refused;
    QTest::newRow("no password, clients trusted") << domainLogin("ivanov", m_slapd.host()) << true << true
                                                  << loggedIn;
}

// The journal keeps the connection's address, whatever "ip" the client
// claims. Each comes from an address of its own, as the refusals of one
// address are journalled once a second.
void tst_DomainLoginServer::logins()
{
    QFETCH(QString, request);
    QFETCH(bool, trustClients);
    QFETCH(bool, accepted);
    QFETCH(QString, row);
    writeServerSetting("domain_login_trust_client", trustClients ? 1 : 0);
    markRowsSeen();
    CommandClient client;
    const QHostAddress peer = unusedLoopbackPeer();
    QVERIFY(connectFrom(client.socket(), peer, m_ports.cmd));
    const QString reply = client.request(request);
    if (accepted)
        QVERIFY2(!ReplyShape::loginSessionId(reply).isEmpty(), qPrintable(reply));
    else
        QCOMPARE(ReplyShape::of(reply), error(1));
    QTRY_COMPARE_WITH_TIMEOUT(newRows(), QStringList{row + peer.toString()}, ServerProcess::kWaitMs);
    writeServerSetting("domain_login_trust_client", 0);
}

// The directory's answer is awaited off the command channel's thread: while
// one login waits on a directory that never answers, another client is
// answered at once.
void tst_DomainLoginServer::silentDirectoryHoldsNoOneElse()
{
    CommandClient keeper;
    QVERIFY(keeper.connectTo(m_ports.cmd));
    const QString sessionId =
        ReplyShape::loginSessionId(keeper.request(domainLogin("ivanov", m_slapd.host(), "Доменный-1")));
    QVERIFY(!sessionId.isEmpty());

    // Another domain login on a new connection, then a keep-alive of its
    // session on the keeper's (each login of Ivanov's ends the one before).
    const auto othersAnswered = [&] {
        return WaitMargin::timed([&] {
            CommandClient another;
            const QString session =
                another.connectTo(m_ports.cmd)
                    ? ReplyShape::loginSessionId(another.request(domainLogin("ivanov", m_slapd.host(), "Доменный-1")))
                    : QString();
            return !session.isEmpty()
                   && keeper.request(QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(session))
                          == QLatin1String("<command::is_alive/>\n");
        });
    };
    const qint64 alone = WaitMargin::alone(othersAnswered);

    takeSilentConnections();
    CommandClient waiting;
    QVERIFY(waiting.connectTo(m_ports.cmd));
    QElapsedTimer sent;
    sent.start();
    QVERIFY(waiting.send(domainLogin("petrov", silentHost(), "any")));
    QTRY_VERIFY_WITH_TIMEOUT(m_silent.hasPendingConnections(), ServerProcess::kWaitMs);

    // Queued behind the directory they would wait out its time-out.
    QVERIFY_WAIT(alone, othersAnswered(), kLdapTimeoutMs / 2);
    QVERIFY(waiting.isConnected());

    // Answered once the directory's time-out has passed, not before, and as
    // not checked: the password may be right.
    QCOMPARE(ReplyShape::of(waiting.nextReply(kLdapTimeoutMs + ServerProcess::kWaitMs)), error(14));
    QVERIFY(sent.elapsed() >= kLdapTimeoutMs);
}

// The client hangs up while the directory is asked: no reply goes anywhere,
// but its login not checked is journalled all the same, and the server
// carries on.
void tst_DomainLoginServer::answerAfterTheClientLeftStillCounts()
{
    markRowsSeen();
    takeSilentConnections();
    {
        CommandClient leaving;
        QVERIFY(leaving.connectTo(m_ports.cmd));
        QVERIFY(leaving.send(domainLogin("petrov", silentHost(), "any")));
        QTRY_VERIFY_WITH_TIMEOUT(m_silent.hasPendingConnections(), ServerProcess::kWaitMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(newRows(), QStringList{QStringLiteral("%1|8|0||%2").arg(kSilentUser).arg(kIp)},
                              kLdapTimeoutMs + ServerProcess::kWaitMs);
    CommandClient next;
    QVERIFY(next.connectTo(m_ports.cmd));
    QVERIFY(!ReplyShape::loginSessionId(next.request(domainLogin("ivanov", m_slapd.host(), "Доменный-1"))).isEmpty());
}

// Wrong passwords of one account from many new addresses at once, against
// a directory that answers each check late. No more binds of the account
// reach the directory than its bound: the guesses past what may wait for
// the directory are refused at once, those waiting once its failures fill
// the bound, each answered as not checked (it might have been right).
// Another user's login waits for a check at most, not behind them, and the
// account's own user, from the address he last logged in from, still gets
// in.
void tst_DomainLoginServer::guessesFromManyAddressesAtOnce()
{
    const QHostAddress ownAddress = unusedLoopbackPeer();
    QVERIFY(!ReplyShape::loginSessionId(slowLogin("sidorov", kGuessedPassword, ownAddress)).isEmpty());
    const auto quietLogin = [&] {
        return WaitMargin::timed([&] {
            return !ReplyShape::loginSessionId(slowLogin("kuznetsov", kQuietPassword, unusedLoopbackPeer())).isEmpty();
        });
    };
    const qint64 alone = WaitMargin::alone(quietLogin);
    const int bindsBefore = m_slapd.bindsOf("Sales", "Sidorov");

    std::vector<std::unique_ptr<CommandClient>> guesses(4 * kBindBound);
    QVector<QString> replies(int(guesses.size()));
    for (auto& guess : guesses) {
        guess = std::make_unique<CommandClient>();
        QVERIFY(connectFrom(guess->socket(), unusedLoopbackPeer(), m_ports.cmd));
        QVERIFY(guess->send(domainLogin("sidorov", slowHost(), "Неверный")));
    }
    const auto answered = [&] {
        for (int i = 0; i < replies.size(); ++i) {
            if (replies[i].isNull())
                replies[i] = guesses[size_t(i)]->nextReply(0);
        }
        return int(std::count_if(replies.cbegin(), replies.cend(), [](const QString& r) { return !r.isNull(); }));
    };
    const auto answeredWith = [&replies](int code) {
        return int(std::count_if(replies.cbegin(), replies.cend(),
                                 [code](const QString& reply) { return ReplyShape::of(reply) == error(code); }));
    };
    // Those past the checks that may wait are answered at once.
    const int mayWait = WorkTurns::checksWaitingFor(kCheckThreads) + kCheckThreads;
    QTRY_VERIFY_WITH_TIMEOUT(answered() >= replies.size() - mayWait, ServerProcess::kWaitMs);

    // Behind the checks waiting it would wait for all of them, two at a
    // time.
    QVERIFY_WAIT(alone, quietLogin(), mayWait / kCheckThreads * kSlowMs * 3 / 4);
    QTRY_COMPARE_WITH_TIMEOUT(answered(), replies.size(), mayWait * kSlowMs + ServerProcess::kWaitMs);
    const int wrong = answeredWith(1);
    QCOMPARE(wrong + answeredWith(14), replies.size());
    QCOMPARE(wrong, kBindBound);
    QCOMPARE(m_slapd.bindsOf("Sales", "Sidorov") - bindsBefore, kBindBound);

    QVERIFY(!ReplyShape::loginSessionId(slowLogin("sidorov", kGuessedPassword, ownAddress)).isEmpty());
    QCOMPARE(ReplyShape::of(slowLogin("sidorov", kGuessedPassword, unusedLoopbackPeer())), error(14));
}

// Logins whose clients hang up while the checks before them hold every
// worker: their checks never reach the directory, no one answers them and
// nothing is journalled of them. The next login of the same account is
// checked as ever.
void tst_DomainLoginServer::checksOfClientsThatLeftNeverReachTheDirectory()
{
    const int holdingMs = 2000;
    const int bindsBefore = m_slapd.bindsOf("Sales", "Smirnov");
    const int droppedBefore = m_server->errors().count("login dropped before the directory was asked");
    const int acceptedBefore = m_slow->accepted();
    m_slow->setDelay(holdingMs);
    std::vector<std::unique_ptr<CommandClient>> holders(kCheckThreads);
    for (auto& holder : holders) {
        holder = std::make_unique<CommandClient>();
        QVERIFY(connectFrom(holder->socket(), unusedLoopbackPeer(), m_ports.cmd));
        QVERIFY(holder->send(domainLogin("kuznetsov", slowHost(), kQuietPassword)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_slow->accepted(), acceptedBefore + kCheckThreads, ServerProcess::kWaitMs);
    m_slow->setDelay(kSlowMs);

    QStringList leftFrom;
    for (int i = 0; i < 3; ++i) {
        CommandClient left;
        leftFrom << unusedLoopbackPeer().toString();
        QVERIFY(connectFrom(left.socket(), QHostAddress(leftFrom.last()), m_ports.cmd));
        QVERIFY(left.send(domainLogin("smirnov", slowHost(), "Неверный")));
    }
    // Checked in turn after those before it, once the holders are done.
    QVERIFY(!ReplyShape::loginSessionId(slowLogin("smirnov", kLeftPassword, unusedLoopbackPeer())).isEmpty());

    QCOMPARE(m_slapd.bindsOf("Sales", "Smirnov") - bindsBefore, 1);
    QCOMPARE(m_server->errors().count("login dropped before the directory was asked") - droppedBefore,
             leftFrom.size());
    for (auto& holder : holders)
        QVERIFY(!ReplyShape::loginSessionId(holder->nextReply()).isEmpty());
    for (const QString& row : newRows())
        QVERIFY2(!leftFrom.contains(row.section(QLatin1Char('|'), -1)), qPrintable(row));
}

// Wrong passwords of many accounts from new addresses, a few each, against
// a directory that answers each check late, and another account's login
// beside them: the accounts that keep being tried go after it, so it waits
// for a check under way at most, not for a turn of each of them.
void tst_DomainLoginServer::manyAccountsGuessedBesideAQuietLogin()
{
    const auto quietLogin = [&] {
        return WaitMargin::timed([&] {
            return !ReplyShape::loginSessionId(slowLogin("kuznetsov", kQuietPassword, unusedLoopbackPeer())).isEmpty();
        });
    };
    const qint64 alone = WaitMargin::alone(quietLogin);

    std::vector<std::unique_ptr<CommandClient>> guesses;
    for (int round = 0; round < kGuessesEach; ++round) {
        for (int i = 0; i < kGuessedAccounts; ++i) {
            guesses.push_back(std::make_unique<CommandClient>());
            QVERIFY(connectFrom(guesses.back()->socket(), unusedLoopbackPeer(), m_ports.cmd));
            QVERIFY(guesses.back()->send(domainLogin(guessedAccount(i), slowHost(), "Неверный")));
        }
    }
    // A turn of each account first would cost it half of them times the
    // directory's time (two workers).
    QVERIFY_WAIT(alone, quietLogin(), kGuessedAccounts / kCheckThreads * kSlowMs / 2);
    for (auto& guess : guesses) {
        const QString reply = ReplyShape::of(guess->nextReply(kGuessedAccounts * kSlowMs + ServerProcess::kWaitMs));
        QVERIFY2(reply == error(1) || reply == error(14), qPrintable(reply));
    }
}

// A person starts his client products together: six logins of his account
// at once from his machine, against a bound of five and a directory that
// answers each late. Each is checked and let in, the sixth once one of the
// others has ended, and none is answered as a wrong password.
void tst_DomainLoginServer::aPersonsLoginsMadeAtOnceAllGetIn()
{
    const QHostAddress desk = unusedLoopbackPeer();
    const int bindsBefore = m_slapd.bindsOf("Sales", "Popov");
    std::vector<std::unique_ptr<CommandClient>> logins(kBindBound + 1);
    for (auto& login : logins) {
        login = std::make_unique<CommandClient>();
        QVERIFY(connectFrom(login->socket(), desk, m_ports.cmd));
        QVERIFY(login->send(domainLogin("popov", slowHost(), kPersonPassword)));
    }
    for (auto& login : logins) {
        const QString reply = login->nextReply(int(logins.size()) * kSlowMs + ServerProcess::kWaitMs);
        QVERIFY2(!ReplyShape::loginSessionId(reply).isEmpty(), qPrintable(reply));
    }
    QCOMPARE(m_slapd.bindsOf("Sales", "Popov") - bindsBefore, int(logins.size()));
}

// He logged in from his desk, and the server restarted. Five guesses of his
// account from five new addresses, each checked and wrong, fill its bound:
// his login from his desk still gets in, while one from an address he never
// used is not checked, and is journalled as his login not checked.
void tst_DomainLoginServer::aPersonsDeskIsHisAfterARestart()
{
    const QHostAddress desk = unusedLoopbackPeer();
    QVERIFY(!ReplyShape::loginSessionId(slowLogin("orlov", kDeskPassword, desk)).isEmpty());
    QCOMPARE(m_server->stop(), 0);
    startServer();
    for (int i = 0; i < kBindBound; ++i)
        QCOMPARE(ReplyShape::of(slowLogin("orlov", "Неверный", unusedLoopbackPeer())), error(1));
    QVERIFY(!ReplyShape::loginSessionId(slowLogin("orlov", kDeskPassword, desk)).isEmpty());
    const QHostAddress elsewhere = unusedLoopbackPeer();
    QCOMPARE(ReplyShape::of(slowLogin("orlov", kDeskPassword, elsewhere)), error(14));
    const QString row = QStringLiteral("%1|8|0||%2").arg(kDeskUser).arg(elsewhere.toString());
    QTRY_VERIFY_WITH_TIMEOUT(newRows().contains(row), ServerProcess::kWaitMs);
}

QTEST_GUILESS_MAIN(tst_DomainLoginServer)
#include "tst_domainloginserver.moc"
