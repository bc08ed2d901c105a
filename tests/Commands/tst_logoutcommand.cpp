// The logout in-process: its journal row, the end of the session and of its
// hold on the connection, and the answer to a logout of a gone session.
#include "Commands/CoreCommands/logoutcommand.h"

#include "Cache/userscache.h"
#include "CmdCreator/cmdcreator.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "logcapture.h"
#include "sessioncommandtest.h"
#include "sessions/sessionregistry.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "testfiles.h"

#include <QBuffer>
#include <QtTest>

namespace {

const QString kSession = QStringLiteral("5551_102");

// The id is put into the markup without escaping, which suits the digits and underscores used
// here. An empty id leaves the attribute in place with an empty value.
QString logout(const QString& sessionId)
{
    return QStringLiteral("<command::logout session_id=\"%1\"/>").arg(sessionId);
}

QByteArray commandLog()
{
    return readFile(QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd")));
}

} // namespace

class tst_LogoutCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void logoutEndsSessionAndBinding();
    void goneSessions_data();
    void goneSessions();

private:
    StorageDbFile m_file;
    // Stands for the client's connection. It outlives the single tests, so init() binds it to the
    // session again each time.
    QBuffer m_socket;
};

void tst_LogoutCommand::initTestCase()
{
    QVERIFY(m_file.build());
    // The journal row is checked right after the logout returns, so it has to be written by then.
    AccessMonitoringMgr::setQueuedWrites(false);
}

void tst_LogoutCommand::init()
{
    QVERIFY(m_file.renew());
    // The users must be in the database before the cache is filled from it; the logout's log line
    // is expected to name Ivanov.
    QVERIFY(SessionUsers::write(m_file.db()));
    QVERIFY(m_file.db().exec("DELETE FROM access_history"));
    QVERIFY(UsersCache::instance()->init(m_file.db().db()));
    QVERIFY(QDir().mkpath("log"));
    SessionRegistry::instance()->setServerState(SessionRegistry::StateRunning);
    SessionUserInfo session;
    session.id = SessionUsers::kIvanov;
    session.clientType = 2;
    session.host = QStringLiteral("pc-7");
    session.systemLogin = QStringLiteral("ivanov");
    session.ip = QStringLiteral("10.0.0.9");
    QCOMPARE(SessionRegistry::instance()->addUser(kSession, session), 0);
    // Registering the session and binding it to the connection are separate steps, and the logout
    // has to undo both.
    Command::bindSession(&m_socket, kSession);
}

void tst_LogoutCommand::cleanup()
{
    // Needed after the goneSessions() cases that leave the session live; after a successful logout
    // it is already gone.
    SessionRegistry::instance()->removeUser(kSession);
    QFile::remove(QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd")));
    m_file.remove();
}

// A logout sends no answer, so its success is read from what it leaves: no session, no binding,
// one journal row and one log line.
void tst_LogoutCommand::logoutEndsSessionAndBinding()
{
    // Has to exist before the request runs, as the log line counted below is written during it.
    LogCapture log;
    QCOMPARE(runRequest<LogoutCommandFactory>(logout(kSession), &m_socket), QStringList());
    QVERIFY(!SessionRegistry::instance()->hasSession(kSession));
    // An ended session must not be remembered as a displaced one either.
    QVERIFY(!SessionRegistry::instance()->isSessionDisplaced(kSession));
    QCOMPARE(Command::boundSession(&m_socket), QString());
    QCOMPARE(m_file.db().rows("SELECT user_id, action, event_type, client_type, ip FROM access_history"),
             QStringList{"102|1|1|2|10.0.0.9"});
    QCOMPARE(log.count("user Ivanov logged out, host: pc-7, system login: ivanov, client: КЛ"), 1);
    QVERIFY(commandLog().contains("LogoutCommand start"));
    QVERIFY(commandLog().contains("LogoutCommand done\t"));
}

void tst_LogoutCommand::goneSessions_data()
{
    // With loggedOutFirst the session is ended by a real logout before the one under test; the
    // other ids were never registered, while kSession stays live beside them.
    QTest::addColumn<QString>("sessionId");
    QTest::addColumn<bool>("loggedOutFirst");
    QTest::newRow("second logout") << kSession << true;
    QTest::newRow("unknown session") << "1_102" << false;
    QTest::newRow("no session_id") << "" << false;
}

// Answered by the session check alone: no row, no command-log line, and the
// live binding of this connection stays.
void tst_LogoutCommand::goneSessions()
{
    QFETCH(QString, sessionId);
    QFETCH(bool, loggedOutFirst);
    if (loggedOutFirst) {
        QCOMPARE(runRequest<LogoutCommandFactory>(logout(sessionId), &m_socket), QStringList());
        // The first logout leaves its own command-log lines and journal row. Both are cleared so
        // that the checks below see the second logout alone.
        QFile::remove(QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd")));
        QVERIFY(m_file.db().exec("DELETE FROM access_history"));
    }
    QCOMPARE(runRequest<LogoutCommandFactory>(logout(sessionId), &m_socket),
             QStringList{CmdCreator::sessionNotFound(false)});
    QCOMPARE(m_file.db().rows("SELECT user_id FROM access_history"), QStringList());
    QCOMPARE(commandLog(), QByteArray());
    // After a first logout the binding is rightly gone, so only the cases with a foreign or empty
    // id can check that it stays.
    if (!loggedOutFirst)
        QCOMPARE(Command::boundSession(&m_socket), kSession);
}

QTEST_GUILESS_MAIN(tst_LogoutCommand)
#include "tst_logoutcommand.moc"
