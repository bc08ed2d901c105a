// The command base and the frame every request goes through: the session
// check and its answer, the context handed to the command, the command log
// and the session bound to a connection.
#include "Commands/command.h"
#include "Commands/commandframe.h"

#include "CmdCreator/cmdcreator.h"
#include "logcapture.h"
#include "serverports.h"
#include "sessions/sessionregistry.h"
#include "testfiles.h"
#include "testprogramdir.h"

#include <QBuffer>
#include <QSemaphore>
#include <QtTest>

#include <memory>

namespace {

// Records what the frame handed it; refuses, or finishes later, when told.
class RecordingCommand : public Command
{
    Q_OBJECT

public:
    // The enumerator OffThread shares its name with the scope in OffThread::Answer. Name lookup
    // before "::" passes over enumerators, so both can be used side by side in execute().
    enum Ending { Answers, Refuses, FinishesLater, OffThread, ChangeOffThread, OffThreadGated };

    explicit RecordingCommand(Ending ending = Answers, bool namesUser = false)
        : m_ending(ending)
        , m_namesUser(namesUser)
    {
    }
    // Acts out the chosen ending. Each branch but the refusal sends one text, and that text tells
    // the tests which branch answered and when.
    void execute() override
    {
        executed = true;
        // Kept as a member so that the tests can compare the context after the run.
        seen = context();
        if (m_ending == Refuses) {
            refuse(QStringLiteral("refused"));
        } else if (m_ending == FinishesLater) {
            // Tells the frame that the return of execute() is not the end of the command. From
            // here on the command has to emit finished() itself, after its answer.
            finishLater();
            // With this as the context object the timer's call is dropped should the command be
            // destroyed first.
            QTimer::singleShot(0, this, [this] {
                emit signalSendCmd(socket, QStringLiteral("later"));
                emit finished();
            });
        } else if (m_ending == OffThread) {
            // The first function runs on a worker and returns that worker's thread id; the second
            // receives it on the command's thread and answers. Neither emits finished(), which
            // follows the answer without help from here.
            finishOffThread<Qt::HANDLE>(OffThread::Answer, [] { return QThread::currentThreadId(); },
                                        [this](const Qt::HANDLE& worker) {
                                            workerThread = worker;
                                            replyThread = QThread::currentThreadId();
                                            emit signalSendCmd(socket, QStringLiteral("off"));
                                        });
        } else if (m_ending == ChangeOffThread) {
            // The same work declared as a change, which decides what becomes of it when the
            // scheduler is stopping.
            finishOffThread<Qt::HANDLE>(OffThread::Change, [] { return QThread::currentThreadId(); },
                                        [this](const Qt::HANDLE& worker) {
                                            workerThread = worker;
                                            emit signalSendCmd(socket, QStringLiteral("off"));
                                        });
        } else if (m_ending == OffThreadGated) {
            // One slice, ended once the test opens the gate.
            QSemaphore* gate = &this->gate;
            // The work captures the pointer to the semaphore and not the command, and it blocks
            // its worker until the test releases the gate.
            finishOffThread<bool>(OffThread::Answer, [gate] {
                                      gate->acquire();
                                      return WorkScheduler::sliceEnd();
                                  },
                                  [this](const bool&) { emit signalSendCmd(socket, QStringLiteral("off")); });
        } else {
            emit signalSendCmd(socket, QStringLiteral("answer"));
        }
    }

    // Starts with no permits, so the gated work waits until release() is called. The gate lives in
    // the command, so it has to be opened before the command is destroyed.
    QSemaphore gate;

    // Both ids are set by the answering function on the command's thread; the worker only returns
    // its id as the result. They stay null when no answer is given.
    Qt::HANDLE workerThread = nullptr;
    Qt::HANDLE replyThread = nullptr;

    bool executed = false;
    CommandContext seen;

protected:
    // When true, the frame adds the user's id to the start and done lines, as in "RecordingCommand
    // start" followed by a tab and 45.
    bool logsUserId() const override { return m_namesUser; }

private:
    Ending m_ending;
    bool m_namesUser;
};

// One signalSendCmd as it was emitted. The socket is kept for comparison only and is not owned.
struct Reply
{
    QIODevice* socket;
    QString text;
};

// A session description for a request that carries its own session id, which may be empty or
// unknown.
CommandFrame::Session fromRequest(const QString& sessionId)
{
    CommandFrame::Session session;
    session.source = SessionSource::Request;
    session.requestSessionId = sessionId;
    return session;
}

// Sends the command through the frame and returns the answers given before the frame returned.
// Whether the command was let through goes to ran, which may be null.
QList<Reply> run(Command& command, const CommandFrame::Session& session, QIODevice* socket,
                 const QHostAddress& peer = QHostAddress(), bool* ran = nullptr)
{
    QList<Reply> replies;
    // Connected before the run, because a refusal or a direct answer is emitted while the frame is
    // still running.
    QObject::connect(&command, &Command::signalSendCmd,
                     [&](QIODevice* target, const QString& text) { replies.append({target, text}); });
    const bool passed = CommandFrame::run(command, session, socket, peer);
    if (ran)
        *ran = passed;
    return replies;
}

// Logs a user in and returns the new session id, made of a running number and the user id: the
// first call for user 41 gives "1_41". The number goes up with each call, so two logins of one
// user get different ids.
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

// Relative to the current directory, like the log folder that init() makes.
QString todaysLog()
{
    return QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd"));
}

// The day's command log without its time stamps.
QStringList logTexts()
{
    QStringList texts;
    // Each line is cut after its first tab, where the time stamp ends; later tabs, such as the one
    // before the number in a done line, remain. The empty piece after the last line break is left
    // out.
    for (const QByteArray& line : readFile(todaysLog()).split('\n')) {
        if (!line.isEmpty())
            texts << QString::fromLatin1(line.mid(line.indexOf('\t') + 1));
    }
    return texts;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and around each data row, so every
// row starts with a program directory of its own. The session registry and the work scheduler are
// single instances for the whole program, so tests have to undo what they change there.
class tst_Command : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void liveSessionPasses();
    void unknownSessionIsAnswered_data();
    void unknownSessionIsAnswered();
    void keepAliveRefusalIsQuiet();
    void requestWithoutSession();
    void frameLines_data();
    void frameLines();
    void commandLogLines();
    void commandLogSwitchedOff();
    void commandLogMadeAgainWhenRemoved();
    void sessionBoundToConnection();
    void workOffThreadAnswersOnItsThread();
    void aStopLeavesNoChangeUnanswered_data();
    void aStopLeavesNoChangeUnanswered();
    void workForAConnectionThatWentIsNotAnswered_data();
    void workForAConnectionThatWentIsNotAnswered();

private:
    std::unique_ptr<TestProgramDir> m_dir;
    // Shared by the tests and never opened: it only stands for a connection, and its address is
    // what gets compared.
    QBuffer m_socket;
};

void tst_Command::init()
{
    m_dir = std::make_unique<TestProgramDir>();
    // Made after the program directory, since the path is relative.
    QVERIFY(QDir().mkpath(QStringLiteral("log")));
    SessionRegistry::instance()->setServerState(SessionRegistry::StateRunning);
}

// Drops the directory before the next init() runs. Assigning a new one over it would build the new
// directory object while the old one still existed.
void tst_Command::cleanup()
{
    m_dir.reset();
}

// One registry call marks the session active and gives the command its
// record, with the connection and the peer as clients know it.
void tst_Command::liveSessionPasses()
{
    SessionRegistry* registry = SessionRegistry::instance();
    // The session is registered with the registry's clock set 500 seconds back, then the clock is
    // returned to the present. A last activity later than old can therefore only come from the run
    // itself.
    const QDateTime old = QDateTime::currentDateTime().addSecs(-500);
    registry->setClock([old] { return old; });
    const QString id = registerSession(41, 1);
    registry->setClock([] { return QDateTime::currentDateTime(); });

    RecordingCommand command;
    bool ran = false;
    // The peer is an IPv4 address in its IPv6-mapped form; the context has to show it in plain
    // IPv4 form.
    const QList<Reply> replies =
        run(command, fromRequest(id), &m_socket, QHostAddress(QStringLiteral("::ffff:10.0.0.9")), &ran);
    QVERIFY(ran);
    QVERIFY(command.executed);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().socket, &m_socket);
    QCOMPARE(command.socket, &m_socket);
    QCOMPARE(command.seen.sessionId, id);
    QCOMPARE(command.seen.user.id, qint64(41));
    QCOMPARE(command.seen.user.clientType, 1);
    QCOMPARE(command.seen.connection, &m_socket);
    QCOMPARE(command.seen.peer.toString(), QStringLiteral("10.0.0.9"));
    // The refresh has to be visible both in the record handed to the command and in the registry.
    QVERIFY(command.seen.user.lastActivity > old);
    QVERIFY(registry->getSession(id).lastActivity > old);
    // The registry outlives the test, so the session is taken out again.
    registry->removeUser(id);
}

// The column how selects the way the session is lost; displaced is the flag the answer has to
// carry. Only a login that pushed the session out sets it.
void tst_Command::unknownSessionIsAnswered_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("displaced");
    QTest::newRow("never issued") << "unknown" << false;
    QTest::newRow("empty session id") << "empty" << false;
    QTest::newRow("logged out") << "removed" << false;
    QTest::newRow("idle past the limit") << "idle" << false;
    QTest::newRow("displaced by a newer login") << "displaced" << true;
}

// The command does not run and nothing reaches the command log.
void tst_Command::unknownSessionIsAnswered()
{
    QFETCH(QString, how);
    QFETCH(bool, displaced);
    SessionRegistry* registry = SessionRegistry::instance();
    // No session gets the id "123_9", as the tests never register a user 9.
    QString id = how == QLatin1String("empty") ? QString() : QStringLiteral("123_9");
    if (how == QLatin1String("displaced")) {
        id = registerSession(42, 1);
        // The second login has the same user and the same client type, which ends the first
        // session. Removing the newer one afterwards does not change the answer for the older: it
        // still counts as displaced.
        const QString newer = registerSession(42, 1);
        QVERIFY(id != newer);
        registry->removeUser(newer);
    } else if (how == QLatin1String("removed")) {
        id = registerSession(43, 1);
        registry->removeUser(id);
    } else if (how == QLatin1String("idle")) {
        // Dates the login one second beyond the idle limit. The clock is set back to the present
        // before the run, so that the frame finds the session expired.
        const QDateTime old = QDateTime::currentDateTime().addMSecs(-SessionRegistry::IdleLimitMs - 1000);
        registry->setClock([old] { return old; });
        id = registerSession(44, 1);
        registry->setClock([] { return QDateTime::currentDateTime(); });
    }
    // Begun after the sessions are prepared, so that it counts only what the run reports.
    LogCapture capture;
    RecordingCommand command;
    // Starts as the opposite of the expected result, so the check below shows that the frame
    // reported the refusal.
    bool ran = true;
    const QList<Reply> replies = run(command, fromRequest(id), &m_socket, QHostAddress(), &ran);
    QVERIFY(!ran);
    QVERIFY(!command.executed);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().socket, &m_socket);
    QCOMPARE(replies.first().text, CmdCreator::sessionNotFound(displaced));
    QCOMPARE(capture.errorCount(QStringLiteral("invalid session:")), 1);
    // The directory is new for each row, so the mere absence of the file shows that not even a
    // start line was written.
    QVERIFY(!QFileInfo::exists(todaysLog()));
    QVERIFY(!registry->hasSession(id));
}

// With logsRefusal off the client gets the same answer as for any unknown session, but no error is
// reported.
void tst_Command::keepAliveRefusalIsQuiet()
{
    CommandFrame::Session session = fromRequest(QStringLiteral("123_9"));
    session.logsRefusal = false;
    LogCapture capture;
    RecordingCommand command;
    const QList<Reply> replies = run(command, session, &m_socket);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().text, CmdCreator::sessionNotFound(false));
    QCOMPARE(capture.errors(), QStringList());
}

// A request that needs no session runs whatever session it names, with an
// empty record.
void tst_Command::requestWithoutSession()
{
    CommandFrame::Session session = fromRequest(QStringLiteral("123_9"));
    // The source decides, not the id: the unknown "123_9" set above is ignored and does not lead
    // to a refusal.
    session.source = SessionSource::None;
    RecordingCommand command;
    bool ran = false;
    run(command, session, &m_socket, QHostAddress(), &ran);
    QVERIFY(ran);
    QVERIFY(command.executed);
    QCOMPARE(command.seen.sessionId, QString());
    QCOMPARE(command.seen.user.id, qint64(0));
    // The start and the done line are there as for a command with a session.
    QCOMPARE(logTexts().size(), 2);
    QCOMPARE(logTexts().first(), QStringLiteral("RecordingCommand start"));
}

// doneLine is a pattern for the last log line, and an empty one means that no done line may
// follow. The ending travels as an int, which a test column can hold without registering the enum.
void tst_Command::frameLines_data()
{
    QTest::addColumn<int>("ending");
    QTest::addColumn<bool>("namesUser");
    QTest::addColumn<QString>("doneLine");
    QTest::newRow("answers") << int(RecordingCommand::Answers) << false << "^RecordingCommand done\\t\\d+$";
    QTest::newRow("names the user") << int(RecordingCommand::Answers) << true
                                    << "^RecordingCommand done\\t\\d+\\t45$";
    QTest::newRow("refuses") << int(RecordingCommand::Refuses) << false << "";
    QTest::newRow("finishes later") << int(RecordingCommand::FinishesLater) << false
                                    << "^RecordingCommand done\\t\\d+$";
}

// The start line comes before the work, the done line once the command is
// done, and a refusal writes none.
void tst_Command::frameLines()
{
    QFETCH(int, ending);
    QFETCH(bool, namesUser);
    QFETCH(QString, doneLine);
    const QString id = registerSession(45, 2);
    RecordingCommand command(RecordingCommand::Ending(ending), namesUser);
    // The spy has to be in place before the run, as a command that answers at once also finishes
    // within it.
    QSignalSpy finished(&command, &Command::finished);
    run(command, fromRequest(id), &m_socket);
    const QString start = namesUser ? QStringLiteral("RecordingCommand start\t45")
                                    : QStringLiteral("RecordingCommand start");
    // When the frame returns, a command that finishes later has only its start line. The wait runs
    // the event loop, which lets the timer fire and the done line be written.
    if (command.finishesLater()) {
        QCOMPARE(logTexts(), QStringList{start});
        QVERIFY(finished.wait());
    }
    const QStringList texts = logTexts();
    QCOMPARE(texts.first(), start);
    // One line after a refusal, two otherwise.
    QCOMPARE(texts.size(), doneLine.isEmpty() ? 1 : 2);
    if (!doneLine.isEmpty())
        QVERIFY2(QRegularExpression(doneLine).match(texts.last()).hasMatch(), qPrintable(texts.last()));
    SessionRegistry::instance()->removeUser(id);
}

void tst_Command::commandLogLines()
{
    Command::writeCommandLog(QStringLiteral("GetDocInfoCommand start"));
    Command::writeCommandLog(QStringLiteral("Имя done\t12"));
    const QList<QByteArray> lines = readFile(todaysLog()).split('\n');
    // Two lines make three pieces, because the text after the last line break is empty.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.last().isEmpty());
    // Hours, minutes, seconds and milliseconds, then the tab at which logTexts() cuts.
    const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\t"));
    QVERIFY2(stamp.match(QString::fromLatin1(lines[0])).hasMatch(), lines[0]);
    QVERIFY(lines[0].endsWith("\tGetDocInfoCommand start"));
    // Latin-1 on disk: what it cannot hold becomes "?".
    QVERIFY2(lines[1].endsWith("\t??? done\t12"), lines[1]);
}

// The setting takes effect while the program runs: switched off, not even the file is made, and
// switched on again the very next line is written.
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

// The log stays open between lines; a log moved away or deleted under the
// running server is made again by the next line, which goes to it alone.
void tst_Command::commandLogMadeAgainWhenRemoved()
{
    Command::writeCommandLog(QStringLiteral("IsAliveCommand start"));
    // The first line moves away with the renamed file. One line break in each file afterwards
    // shows that the second line went to the new file alone.
    QVERIFY(QFile::rename(todaysLog(), todaysLog() + QStringLiteral(".old")));
    Command::writeCommandLog(QStringLiteral("IsAliveCommand done\t1"));
    QVERIFY(readFile(todaysLog()).endsWith("\tIsAliveCommand done\t1\n"));
    QCOMPARE(readFile(todaysLog()).count('\n'), 1);
    QCOMPARE(readFile(todaysLog() + QStringLiteral(".old")).count('\n'), 1);
    // The same again with the file deleted instead of renamed.
    QVERIFY(QFile::remove(todaysLog()));
    Command::writeCommandLog(QStringLiteral("IsAliveCommand start"));
    QVERIFY(readFile(todaysLog()).endsWith("\tIsAliveCommand start\n"));
    QCOMPARE(readFile(todaysLog()).count('\n'), 1);
    QFile::remove(todaysLog() + QStringLiteral(".old"));
}

void tst_Command::sessionBoundToConnection()
{
    CommandFrame::Session session;
    session.source = SessionSource::Connection;
    // Nothing is bound to m_socket yet. A test that binds a session to it and runs earlier would
    // break this check, since the buffer is shared by all tests.
    QCOMPARE(CommandFrame::sessionOf(session, &m_socket), QString());

    Command::bindSession(&m_socket, QStringLiteral("77_3"));
    QCOMPARE(Command::boundSession(&m_socket), QStringLiteral("77_3"));
    QCOMPARE(CommandFrame::sessionOf(session, &m_socket), QStringLiteral("77_3"));
    // A session id sent anyway counts.
    session.requestSessionId = QStringLiteral("88_3");
    QCOMPARE(CommandFrame::sessionOf(session, &m_socket), QStringLiteral("88_3"));
    // Emptied again, so that the checks below depend on the connection alone.
    session.requestSessionId.clear();

    // Another connection carries its own.
    QBuffer other;
    QCOMPARE(CommandFrame::sessionOf(session, &other), QString());
    // A command without a connection has none.
    QCOMPARE(CommandFrame::sessionOf(session, nullptr), QString());
    // A request that names its session never takes the connection's.
    session.source = SessionSource::Request;
    // The request names no session and m_socket is still bound to "77_3", yet the result stays
    // empty.
    QCOMPARE(CommandFrame::sessionOf(session, &m_socket), QString());
}

// The work runs on a worker, the answer and the done line come afterwards
// from the command's own event loop, in that order.
void tst_Command::workOffThreadAnswersOnItsThread()
{
    RecordingCommand command(RecordingCommand::OffThread);
    QStringList order;
    QObject::connect(&command, &Command::finished, [&] { order << QStringLiteral("finished"); });
    QObject::connect(&command, &Command::signalSendCmd, [&](QIODevice*, const QString& text) { order << text; });
    CommandFrame::Session session;
    session.source = SessionSource::None;
    QVERIFY(CommandFrame::run(command, session, &m_socket, QHostAddress()));
    // The frame has returned while the work is still open. Nothing may have been sent yet, because
    // the answer needs the event loop of this thread, which has not run.
    QVERIFY(command.finishesLater());
    QVERIFY(order.isEmpty());

    // QTRY_COMPARE runs the event loop until the lists match or its time is up, and that is what
    // delivers the answer.
    QTRY_COMPARE(order, QStringList({"off", "finished"}));
    QVERIFY(command.workerThread != nullptr);
    QVERIFY(command.workerThread != QThread::currentThreadId());
    // The command was made on the test's thread, so its answer has to come there too.
    QCOMPARE(command.replyThread, QThread::currentThreadId());
}

// Once a stop has begun the workers take no new work: what a change under
// way still has to do runs on the command's thread and is answered, while
// work that only answers is dropped.
void tst_Command::aStopLeavesNoChangeUnanswered_data()
{
    QTest::addColumn<int>("ending");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("a change") << int(RecordingCommand::ChangeOffThread) << QStringList{"off", "finished"};
    QTest::newRow("an answer") << int(RecordingCommand::OffThread) << QStringList{"finished"};
}

void tst_Command::aStopLeavesNoChangeUnanswered()
{
    QFETCH(int, ending);
    QFETCH(QStringList, order);
    RecordingCommand command{RecordingCommand::Ending(ending)};
    QStringList seen;
    QObject::connect(&command, &Command::finished, [&] { seen << QStringLiteral("finished"); });
    QObject::connect(&command, &Command::signalSendCmd, [&](QIODevice*, const QString& text) { seen << text; });
    CommandFrame::Session session;
    session.source = SessionSource::None;
    // The scheduler is stopped before the command starts, so the work is handed over to a
    // scheduler that takes nothing new.
    WorkScheduler::instance()->stop();
    const bool ran = CommandFrame::run(command, session, &m_socket, QHostAddress());
    // Resumed before the first check: a failing check leaves the function at once, and the
    // scheduler would stay stopped for the tests that follow.
    WorkScheduler::instance()->resume();
    QVERIFY(ran);
    QTRY_COMPARE(seen, order);
    // The function meant for a worker reported the test's own thread, so the change was carried
    // out in place.
    if (ending == RecordingCommand::ChangeOffThread)
        QCOMPARE(command.workerThread, QThread::currentThreadId());
}

void tst_Command::workForAConnectionThatWentIsNotAnswered_data()
{
    // Gone before the request ran: the channel runs the requests that came
    // whole before its connection closed.
    QTest::addColumn<bool>("goneBefore");
    // The connection is destroyed after the frame has returned but before the gate opens.
    QTest::addColumn<bool>("connectionGoes");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("connection kept") << false << false << QStringList({"off", "finished"});
    QTest::newRow("connection gone during the work") << false << true << QStringList({"finished"});
    QTest::newRow("connection gone before the request ran") << true << false << QStringList({"finished"});
}

// The command still finishes, so that it is deleted.
void tst_Command::workForAConnectionThatWentIsNotAnswered()
{
    QFETCH(bool, goneBefore);
    QFETCH(bool, connectionGoes);
    QFETCH(QStringList, order);

    // A connection of its own instead of m_socket, as this one has to be destroyed in the middle
    // of the test.
    auto connection = std::make_unique<QBuffer>();
    RecordingCommand command(RecordingCommand::OffThreadGated);
    QStringList seen;
    QObject::connect(&command, &Command::finished, [&] { seen << QStringLiteral("finished"); });
    QObject::connect(&command, &Command::signalSendCmd, [&](QIODevice*, const QString& text) { seen << text; });
    CommandFrame::Session session;
    session.source = SessionSource::None;
    // For Gone the buffer itself still exists; the argument alone tells the frame that the
    // connection has closed.
    QVERIFY(CommandFrame::run(command, session, connection.get(), QHostAddress(), nullptr,
                              goneBefore ? CommandFrame::Connection::Gone : CommandFrame::Connection::Open));
    // The work is still held at the gate, so the connection is sure to go before the result is
    // there.
    if (connectionGoes)
        connection.reset();
    // Opened in every row. Where no work waits for it, the permit is simply left over.
    command.gate.release();
    QTRY_COMPARE(seen, order);
}

// Runs the tests with a QCoreApplication, so no display is needed, yet the event loop that the
// late answers depend on is there.
QTEST_GUILESS_MAIN(tst_Command)
#include "tst_command.moc"
