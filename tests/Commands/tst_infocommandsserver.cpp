// The reading commands over the real server: the users list in full and
// then by version, the branches of the configured company under the
// connection's session, the access journal for those who may read it, and
// the news poll.
#include "commandclient.h"
#include "peerconnections.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "serversettings.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storageuserrows.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

const QString kPassword = QStringLiteral("Пароль-1");
const QString kCompany = QStringLiteral("Холдинг Юг");

QString login(const QString& user)
{
    return SessionUsers::loginRequestFor(user, kPassword);
}

QString mask(int right)
{
    QString text(64, '0');
    text[right] = '1';
    return text;
}

// Two companies with a branch each; an administrator, a journal reader
// (right 47) and a user without rights.
bool writeData(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    const QVariantMap user{{"password", md5(kPassword)}, {"mask", 256}};
    return db.execAll({"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
                       "DELETE FROM access_history",
                       "INSERT INTO roles (id, name, mask) VALUES (1, 'admin', '" + mask(0) + "')",
                       "INSERT INTO roles (id, name, mask) VALUES (2, 'journal', '" + mask(47) + "')"})
           && addEntry(db, 100, -1, Company, kCompany) && addEntry(db, 101, 100, Group, "Филиал Север")
           && addEntry(db, 200, -1, Company, "Другая") && addEntry(db, 201, 200, Group, "Чужой филиал")
           && addEntry(db, 110, 101, User, "Admin", user) && addUserRole(db, 110, 1)
           && addEntry(db, 111, 101, User, "Reader", user) && addUserRole(db, 111, 2)
           && addEntry(db, 112, 101, User, "Plain", user);
}

QString journalRequest(const QString& sessionId, const QString& filter)
{
    return QStringLiteral("<command::getAccessJournalInfo session_id=\"%1\" dateStart=\"20000101000000\" "
                          "dateEnd=\"29991231235959\" %2/>")
        .arg(sessionId, filter);
}

} // namespace

class tst_InfoCommandsServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void usersInFullThenByVersion();
    void branchesOfTheConfiguredCompany();
    void journalForItsReaders_data();
    void journalForItsReaders();
    void journalRefusesMalformedUsers();
    void newsPollAnswersEveryTime();
    void unknownSessionRefusedAndLogged_data();
    void unknownSessionRefusedAndLogged();

private:
    bool logIn(CommandClient& client, QString* sessionId, const QString& user = QStringLiteral("Admin"))
    {
        if (!client.connectTo(m_ports.cmd))
            return false;
        *sessionId = ReplyShape::loginSessionId(client.request(login(user)));
        return !sessionId->isEmpty();
    }

    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
};

void tst_InfoCommandsServer::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(writeData(m_file.db()));
    QVERIFY(ServerSettings::setFilialsCompanyName(kCompany));
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    CommandClient client;
    QString sessionId;
    QTRY_VERIFY_WITH_TIMEOUT(logIn(client, &sessionId), ServerProcess::kWaitMs);
}

void tst_InfoCommandsServer::cleanupTestCase()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

void tst_InfoCommandsServer::usersInFullThenByVersion()
{
    CommandClient client;
    QString sessionId;
    QVERIFY(logIn(client, &sessionId));
    const QString request = QStringLiteral("<command::get_users_and_groups session_id=\"%1\" version=\"%2\"/>");
    QDomDocument full;
    QVERIFY(full.setContent(client.request(request.arg(sessionId, QString()))));
    const QDomElement root = full.documentElement();
    QCOMPARE(root.tagName(), QStringLiteral("command::users"));
    const QString version = root.attribute(QStringLiteral("version"));
    QVERIFY(!version.isEmpty());
    QVERIFY(full.toString().contains(QStringLiteral("Чужой филиал")));

    QCOMPARE(ReplyShape::of(client.request(request.arg(sessionId, version))),
             QStringLiteral("command::users version=%1").arg(version));
    QVERIFY(client.request(request.arg(sessionId, version + QLatin1Char('0'))).contains("Чужой филиал"));
}

// The request has no "session_id": a connection without a login is refused,
// one with a login answered under its session.
void tst_InfoCommandsServer::branchesOfTheConfiguredCompany()
{
    // From an address of its own: a second refusal of one address within a
    // second would come once its burst has ended, in a later test's lines.
    CommandClient stranger;
    QVERIFY(connectFrom(stranger.socket(), unusedLoopbackPeer(), m_ports.cmd));
    QCOMPARE(ReplyShape::of(stranger.request(QStringLiteral("<command::get_filials/>"))),
             QStringLiteral("command::session_not_found replaced=0"));

    CommandClient client;
    QString sessionId;
    QVERIFY(logIn(client, &sessionId, QStringLiteral("Plain")));
    const QStringList expected{QStringLiteral("command::create_filials"),
                               QStringLiteral("  company_info id=100 name=%1").arg(kCompany),
                               QStringLiteral("    filial_info id=101 name=Филиал Север")};
    QCOMPARE(ReplyShape::lines(client.request(QStringLiteral("<command::get_filials/>"))), expected);
    // A session sent anyway counts; an unknown one is refused.
    QCOMPARE(ReplyShape::lines(client.request(
                 QStringLiteral("<command::get_filials session_id=\"%1\"/>").arg(sessionId))),
             expected);
    QCOMPARE(ReplyShape::of(client.request(QStringLiteral("<command::get_filials session_id=\"1_112\"/>"))),
             QStringLiteral("command::session_not_found replaced=0"));
}

void tst_InfoCommandsServer::journalForItsReaders_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("rows");
    QTest::newRow("administrator") << "Admin" << "events=\"0\"" << true;
    QTest::newRow("right 47") << "Reader" << "events=\"0,1\"" << true;
    QTest::newRow("no right: no rows") << "Plain" << "events=\"0\"" << false;
    QTest::newRow("no event types: no rows") << "Admin" << "" << false;
    QTest::newRow("quote in the address is only text") << "Admin" << "events=\"0\" ip=\"x' OR '1'='1\"" << false;
}

void tst_InfoCommandsServer::journalForItsReaders()
{
    QFETCH(QString, user);
    QFETCH(QString, filter);
    QFETCH(bool, rows);
    CommandClient client;
    QString sessionId;
    QVERIFY(logIn(client, &sessionId, user));
    // The login rows reach the journal through the SQL command thread.
    QStringList lines;
    const auto answer = [&] {
        lines = ReplyShape::lines(client.request(journalRequest(sessionId, filter)));
        return lines.size() > 1;
    };
    if (rows) {
        QTRY_VERIFY_WITH_TIMEOUT(answer(), ServerProcess::kWaitMs);
        QCOMPARE(lines.first(), QStringLiteral("command::access_journal_info"));
        QVERIFY2(lines.at(1).contains(QStringLiteral("column2=Вход в программу")), qPrintable(lines.at(1)));
        QVERIFY2(lines.at(1).contains(QStringLiteral("column4=127.0.0.1   ")), qPrintable(lines.at(1)));
        QVERIFY2(lines.at(1).contains(QStringLiteral("color=#000000")), qPrintable(lines.at(1)));
    } else {
        answer();
        QCOMPARE(lines, QStringList{QStringLiteral("command::access_journal_info")});
    }
}

// A users list that is not numbers is refused, not read as "no rows".
void tst_InfoCommandsServer::journalRefusesMalformedUsers()
{
    CommandClient client;
    QString sessionId;
    QVERIFY(logIn(client, &sessionId));
    QCOMPARE(ReplyShape::lines(client.request(journalRequest(sessionId, "events=\"0\" usersIds=\"0) OR (1=1\""))),
             QStringList{QStringLiteral("information::error code=4 removeTab=0")});
}

// Nothing has happened to watched documents: each poll answers, without
// news, and without a stop announced.
void tst_InfoCommandsServer::newsPollAnswersEveryTime()
{
    CommandClient client;
    QString sessionId;
    QVERIFY(logIn(client, &sessionId));
    const QString poll = QStringLiteral("<command::show_last_news session_id=\"%1\"/>").arg(sessionId);
    QCOMPARE(ReplyShape::of(client.request(poll)), QStringLiteral("command::show_last_news"));
    QCOMPARE(ReplyShape::of(client.request(poll)), QStringLiteral("command::show_last_news"));
}

void tst_InfoCommandsServer::unknownSessionRefusedAndLogged_data()
{
    QTest::addColumn<QString>("sessionId");
    QTest::newRow("unknown") << "987_110";
    QTest::newRow("empty") << "";
}

// Refused before the command runs: the one answer, the error line, and no
// command-log line. The lines of requests without a live session are paced
// per address: each comes from an address of its own.
void tst_InfoCommandsServer::unknownSessionRefusedAndLogged()
{
    QFETCH(QString, sessionId);
    const QString log = QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd"));
    CommandClient barrier;
    QVERIFY(connectFrom(barrier.socket(), unusedLoopbackPeer(), m_ports.cmd));
    // The server answers in turn: once this refusal is answered, the done
    // lines of the earlier tests' commands, written after their answers,
    // are in the log.
    const int barrierLines = m_server->errors().count("invalid session:");
    QVERIFY(!barrier.request(QStringLiteral("<command::show_last_news session_id=\"1_1\"/>")).isEmpty());
    QTRY_COMPARE(m_server->errors().count("invalid session:"), barrierLines + 1);
    QFile file(log);
    const qint64 before = file.exists() ? file.size() : 0;
    const int linesBefore = barrierLines + 1;
    CommandClient client;
    QVERIFY(connectFrom(client.socket(), unusedLoopbackPeer(), m_ports.cmd));
    QCOMPARE(ReplyShape::of(client.request(
                 QStringLiteral("<command::show_last_news session_id=\"%1\"/>").arg(sessionId))),
             QStringLiteral("command::session_not_found replaced=0"));
    QTRY_COMPARE(m_server->errors().count("invalid session:"), linesBefore + 1);
    // The lines of logins, paced per address, may come meanwhile: the last
    // of a burst once the burst has ended.
    QFile after(log);
    QStringList lines;
    if (after.open(QIODevice::ReadOnly) && after.seek(before))
        lines = QString::fromLatin1(after.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.filter(QRegularExpression("^[^\t]*\t(?!LoginCommand )")), QStringList());
}

QTEST_GUILESS_MAIN(tst_InfoCommandsServer)
#include "tst_infocommandsserver.moc"
