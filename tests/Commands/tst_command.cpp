// The command base: the session check and its answer, the command log and
// the session bound to a connection.
#include "Commands/command.h"

#include "CmdCreator/cmdcreator.h"
#include "logcapture.h"
#include "serverports.h"
#include "sessions/sessionregistry.h"
#include "testfiles.h"
#include "testprogramdir.h"

#include <QBuffer>
#include <QtTest>

#include <memory>

namespace {

// Runs the session check of the base for one session id.
class CheckingCommand : public Command
{
public:
    explicit CheckingCommand(const QString& sessionId)
        : m_sessionId(sessionId)
    {
    }
    void execute() override { passed = checkSession(m_sessionId); }

    bool passed = false;

private:
    QString m_sessionId;
};

struct Reply
{
    QIODevice* socket;
    QString text;
};

QList<Reply> run(Command& command, QIODevice* socket)
{
    QList<Reply> replies;
    command.socket = socket;
    QObject::connect(&command, &Command::signalSendCmd,
                     [&](QIODevice* target, const QString& text) { replies.append({target, text}); });
    command.execute();
    return replies;
}

QString registerSession(qint64 userId, int clientType)
{
    SessionUserInfo record;
    record.id = userId;
    record.clientType = clientType;
    static int counter = 0;
    const QString id = QStringLiteral("%1_%2").arg(++counter).arg(userId);
    SessionRegistry::instance()->addUser(id, record);
    return id;
}

QString todaysLog()
{
    return QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd"));
}

} // namespace

class tst_Command : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void liveSessionPasses();
    void unknownSessionIsAnswered_data();
    void unknownSessionIsAnswered();
    void commandLogLines();
    void commandLogSwitchedOff();
    void sessionBoundToConnection();

private:
    std::unique_ptr<TestProgramDir> m_dir;
    QBuffer m_socket;
};

void tst_Command::init()
{
    m_dir = std::make_unique<TestProgramDir>();
    QVERIFY(QDir().mkpath(QStringLiteral("log")));
    SessionRegistry::instance()->setServerState(SessionRegistry::StateRunning);
}

void tst_Command::cleanup()
{
    m_dir.reset();
}

void tst_Command::liveSessionPasses()
{
    SessionRegistry* registry = SessionRegistry::instance();
    const QDateTime old = QDateTime::currentDateTime().addSecs(-500);
    registry->setClock([old] { return old; });
    const QString id = registerSession(41, 1);
    registry->setClock([] { return QDateTime::currentDateTime(); });

    CheckingCommand command(id);
    QVERIFY(run(command, &m_socket).isEmpty());
    QVERIFY(command.passed);
    QVERIFY(registry->getSession(id).lastActivity > old);
    registry->removeUser(id);
}

void tst_Command::unknownSessionIsAnswered_data()
{
    QTest::addColumn<bool>("displaced");
    QTest::newRow("never issued") << false;
    QTest::newRow("displaced by a newer login") << true;
}

void tst_Command::unknownSessionIsAnswered()
{
    QFETCH(bool, displaced);
    QString id = QStringLiteral("123_9");
    if (displaced) {
        id = registerSession(42, 1);
        const QString newer = registerSession(42, 1);
        QVERIFY(id != newer);
        SessionRegistry::instance()->removeUser(newer);
    }
    LogCapture capture;
    CheckingCommand command(id);
    const QList<Reply> replies = run(command, &m_socket);
    QVERIFY(!command.passed);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().socket, &m_socket);
    QCOMPARE(replies.first().text, CmdCreator::sessionNotFound(displaced));
    QCOMPARE(capture.errorCount(QStringLiteral("invalid session:")), 1);
    QVERIFY(!QFileInfo::exists(todaysLog()));
}

void tst_Command::commandLogLines()
{
    Command::writeCommandLog(QStringLiteral("GetDocInfoCommand start"));
    Command::writeCommandLog(QStringLiteral("Имя done\t12"));
    const QList<QByteArray> lines = readFile(todaysLog()).split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.last().isEmpty());
    const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\t"));
    QVERIFY2(stamp.match(QString::fromLatin1(lines[0])).hasMatch(), lines[0]);
    QVERIFY(lines[0].endsWith("\tGetDocInfoCommand start"));
    // Latin-1 on disk: what it cannot hold becomes "?".
    QVERIFY2(lines[1].endsWith("\t??? done\t12"), lines[1]);
}

void tst_Command::commandLogSwitchedOff()
{
    writeServerSetting(QStringLiteral("use_command_log"), false);
    for (int i = 0; i < 3; ++i)
        Command::writeCommandLog(QStringLiteral("IsAliveCommand start"));
    QVERIFY(QDir(QStringLiteral("log")).entryList(QDir::Files).isEmpty());
    writeServerSetting(QStringLiteral("use_command_log"), true);
    Command::writeCommandLog(QStringLiteral("IsAliveCommand start"));
    QVERIFY(QFileInfo::exists(todaysLog()));
}

void tst_Command::sessionBoundToConnection()
{
    CheckingCommand command{QString()};
    command.socket = &m_socket;
    QCOMPARE(command.sessionOrBound(QString()), QString());

    Command::bindSession(&m_socket, QStringLiteral("77_3"));
    QCOMPARE(Command::boundSession(&m_socket), QStringLiteral("77_3"));
    QCOMPARE(command.sessionOrBound(QString()), QStringLiteral("77_3"));
    // A session id sent anyway counts.
    QCOMPARE(command.sessionOrBound(QStringLiteral("88_3")), QStringLiteral("88_3"));

    // Another connection carries its own.
    QBuffer other;
    command.socket = &other;
    QCOMPARE(command.sessionOrBound(QString()), QString());
    // A command without a connection has none.
    command.socket = nullptr;
    QCOMPARE(command.sessionOrBound(QString()), QString());
}

QTEST_GUILESS_MAIN(tst_Command)
#include "tst_command.moc"
