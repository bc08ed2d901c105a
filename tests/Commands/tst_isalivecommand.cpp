// The keep-alive: its factory and its two answers.
#include "Commands/CoreCommands/isalivecommand.h"

#include "CmdCreator/cmdcreator.h"
#include "logcapture.h"
#include "sessioncommandtest.h"
#include "sessions/sessionregistry.h"
#include "testfiles.h"
#include "testprogramdir.h"

#include <QBuffer>
#include <QDomDocument>
#include <QtTest>

#include <memory>

namespace {

// Puts a session straight into the registry, with no login command. The static counter keeps ids
// distinct for one user, so two calls for user 52 can give "2_52" and "3_52".
QString sessionOf(qint64 userId)
{
    SessionUserInfo record;
    record.id = userId;
    // Each record has the same client type, so a second session of the same user displaces the
    // first; the "displaced" row depends on it.
    record.clientType = 2;
    static int counter = 0;
    const QString id = QStringLiteral("%1_%2").arg(++counter).arg(userId);
    SessionRegistry::instance()->addUser(id, record);
    return id;
}

} // namespace

class tst_IsAliveCommand : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void factoryName();
    void liveSessionIsKeptAlive();
    void goneSessions_data();
    void goneSessions();

private:
    std::unique_ptr<TestProgramDir> m_dir;
    QBuffer m_socket;
};

void tst_IsAliveCommand::init()
{
    m_dir = std::make_unique<TestProgramDir>();
    // The day's command log is read back from this folder by liveSessionIsKeptAlive().
    QVERIFY(QDir().mkpath(QStringLiteral("log")));
    SessionRegistry::instance()->setServerState(SessionRegistry::StateRunning);
}

void tst_IsAliveCommand::cleanup()
{
    // The registry is shared by all tests here, and a failed check leaves a test early, so the
    // real clock is restored here rather than at the end of the test.
    SessionRegistry::instance()->setClock([] { return QDateTime::currentDateTime(); });
    m_dir.reset();
}

void tst_IsAliveCommand::factoryName()
{
    QCOMPARE(IsAliveCommandFactory().name(), QStringLiteral("command::is_alive"));
}

void tst_IsAliveCommand::liveSessionIsKeptAlive()
{
    SessionRegistry* registry = SessionRegistry::instance();
    const QDateTime before = QDateTime::fromString(QStringLiteral("2024-03-01 10:00:00"), Qt::ISODate);
    // The session is added at 10:00:00 and the request runs at 10:05:00, so a last activity of
    // 10:05:00 can come only from the request. The lambdas copy their times because the registry
    // keeps them after this function returns.
    registry->setClock([before] { return before; });
    const QString id = sessionOf(51);
    const QDateTime later = before.addSecs(300);
    registry->setClock([later] { return later; });

    const QStringList replies = runRequest<IsAliveCommandFactory>(
        QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(id), &m_socket);
    QCOMPARE(replies, QStringList{CmdCreator::isAlive()});
    QCOMPARE(registry->getSession(id).lastActivity, later);

    const QList<QByteArray> log = readFile(QStringLiteral("log/command_log_%1.txt")
                                               .arg(QDate::currentDate().toString("yyyyMMdd")))
                                      .split('\n');
    // Two lines, each ended by a newline, split into three parts, the last one empty.
    QCOMPARE(log.size(), 3);
    QVERIFY(log[0].endsWith("\tIsAliveCommand start"));
    // The number after the last tab varies from run to run, so only its form is checked.
    QVERIFY2(QRegularExpression(QStringLiteral("\\tIsAliveCommand done\\t\\d+$"))
                 .match(QString::fromLatin1(log[1])).hasMatch(), log[1]);
    registry->removeUser(id);
}

void tst_IsAliveCommand::goneSessions_data()
{
    QTest::addColumn<QString>("how");
    // The flag that the expected sessionNotFound() answer is built with.
    QTest::addColumn<bool>("replaced");
    QTest::newRow("no session_id attribute") << "absent" << false;
    QTest::newRow("logged out") << "removed" << false;
    QTest::newRow("displaced by a newer login") << "displaced" << true;
}

void tst_IsAliveCommand::goneSessions()
{
    QFETCH(QString, how);
    QFETCH(bool, replaced);
    QString request = QStringLiteral("<command::is_alive/>");
    if (how != QLatin1String("absent")) {
        const QString id = sessionOf(52);
        // The inner call registers a newer session, which displaces id and is then removed itself;
        // the request still names the older one.
        if (how == QLatin1String("displaced"))
            SessionRegistry::instance()->removeUser(sessionOf(52));
        else
            SessionRegistry::instance()->removeUser(id);
        request = QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(id);
    }
    // Created before the request runs, so that errors logged during it are captured.
    LogCapture capture;
    QCOMPARE(runRequest<IsAliveCommandFactory>(request, &m_socket),
             QStringList{CmdCreator::sessionNotFound(replaced)});
    // Routine for a keep-alive: no error line.
    QCOMPARE(capture.errors(), QStringList());
}

QTEST_GUILESS_MAIN(tst_IsAliveCommand)
#include "tst_isalivecommand.moc"
