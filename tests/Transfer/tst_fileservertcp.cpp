// The file server in-process: the opening frame in every cut, the echo, the
// types and counts that close a connection, text requests, the idle limit,
// the cap on connections and the stop that ends them all.
#include "CmdCreator/cmdcreator.h"
#include "Transfer/framereader.h"
#include "Transfer/localserver.h"
#include "commandclient.h"
#include "filechannelfixture.h"
#include "fileclient.h"
#include "logcapture.h"
#include "narrowclient.h"
#include "serverports.h"
#include "testprogramdir.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Finishes later, from its connection's event loop, with the reply "later":
// at once when "finishes" is 1, once the test lets it (s_mayFinish) when 2,
// never when 0. Counts its runs and its deletions.
class LaterCommand : public Command
{
    Q_OBJECT

public:
    static std::atomic<int> s_begun;
    static std::atomic<int> s_deleted;
    static std::atomic<bool> s_mayFinish;

    explicit LaterCommand(int finishes)
        : m_finishes(finishes)
    {
    }
    ~LaterCommand() override { ++s_deleted; }
    void execute() override
    {
        ++s_begun;
        finishLater();
        if (m_finishes == 0)
            return;
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, poll] {
            if (m_finishes == 2 && !s_mayFinish)
                return;
            poll->stop();
            emit signalSendCmd(socket, QStringLiteral("later"));
            emit finished();
        });
        poll->start(m_finishes == 1 ? 0 : 10);
    }

private:
    int m_finishes;
};

std::atomic<int> LaterCommand::s_begun{0};
std::atomic<int> LaterCommand::s_deleted{0};
std::atomic<bool> LaterCommand::s_mayFinish{false};

// Counts the requests made, whether or not anybody is left to answer.
class CountCommand : public Command
{
    Q_OBJECT

public:
    static std::atomic<int> s_made;

    void execute() override
    {
        ++s_made;
        emit signalSendCmd(socket, QStringLiteral("counted"));
    }
};

std::atomic<int> CountCommand::s_made{0};

// More than the system holds for a connection, its send buffer and its
// client's receive buffer together.
const int kLongAnswer = 8 * 1024 * 1024;

CmdParser* makeParser()
{
    return new CmdParser({new TestCommandFactory(QStringLiteral("command::echo"),
                                                 [](const QDomElement& request) {
                                                     return new RepliesCommand(
                                                         request.attribute(QStringLiteral("texts"))
                                                             .split(QLatin1Char(';')));
                                                 }),
                          new TestCommandFactory(
                              QStringLiteral("command::alive"),
                              [](const QDomElement&) { return new RepliesCommand({QStringLiteral("alive")}); },
                              SessionSource::Request),
                          new TestCommandFactory(QStringLiteral("command::long"),
                                                 [](const QDomElement&) {
                                                     return new RepliesCommand({QString(kLongAnswer, QLatin1Char('x'))});
                                                 }),
                          new TestCommandFactory(QStringLiteral("command::count"),
                                                 [](const QDomElement&) { return new CountCommand; }),
                          new TestCommandFactory(QStringLiteral("command::later"),
                                                 [](const QDomElement& request) {
                                                     return new LaterCommand(
                                                         request.attribute(QStringLiteral("finishes")).toInt());
                                                 })},
                         {});
}

// With the session, when given, behind the texts and padding characters.
QString echo(const QString& texts, const QString& session = QString(), int padding = 0)
{
    const QString pad = padding > 0 ? QStringLiteral(" pad=\"%1\"").arg(QString(padding, QLatin1Char('a'))) : QString();
    return QStringLiteral("<command::echo texts=\"%1\"%2%3/>")
        .arg(texts, pad, session.isEmpty() ? QString() : QStringLiteral(" session_id=\"%1\"").arg(session));
}

// A request whose session the frame checks.
QByteArray alive(const QString& session)
{
    return FileClient::textFrame(QStringLiteral("<command::alive session_id=\"%1\"/>").arg(session));
}

} // namespace

class tst_FileServerTcp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void echoIsAnsweredAndClosed();
    void openingFrameInPieces_data();
    void openingFrameInPieces();
    void textRequestAnswersInTextFrames();
    void textRequestWithoutCommandCloses_data();
    void textRequestWithoutCommandCloses();
    void textRequestFinishingLaterKeepsItsConnection_data();
    void textRequestFinishingLaterKeepsItsConnection();
    void refusedOpenings_data();
    void refusedOpenings();
    void silentConnectionIsClosed();
    void openingFrameDeadlines_data();
    void openingFrameDeadlines();
    void openingFramesShareABudget();
    void largeTextRequestsNeedALiveSession_data();
    void largeTextRequestsNeedALiveSession();
    void largeTextRequestsWaitForTheSharedReaders_data();
    void largeTextRequestsWaitForTheSharedReaders();
    void connectionsAreCapped();
    void aTakenPlacesAnswerGoesBeforeItsClose();
    void requestBeingHandledKeepsItsPlace();
    void closeConnectionsEndsThemAll();
    void finishRequestsClosesEachOnceAnswered();

private:
    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<CmdParser> m_parser;
};

void tst_FileServerTcp::initTestCase()
{
    m_dir = std::make_unique<TestProgramDir>();
    m_parser.reset(makeParser());
}

void tst_FileServerTcp::cleanupTestCase()
{
    m_parser.reset();
    m_dir.reset();
}

void tst_FileServerTcp::echoIsAnsweredAndClosed()
{
    TestFileServer server(m_parser.get());
    FileClient client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.sendRaw(FileClient::frame(FileClient::Echo)));
    QVERIFY(client.waitClosed());
    QCOMPARE(client.pending(), QByteArray::fromHex("00000002000c"));
    QTRY_COMPARE(server.server.connectionCount(), 0);
}

void tst_FileServerTcp::openingFrameInPieces_data()
{
    QTest::addColumn<int>("pieceSize");
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("count split") << 3;
    QTest::newRow("one piece") << 100000;
}

// Nothing is dispatched before the count's bytes are all there, and the
// command is run once.
void tst_FileServerTcp::openingFrameInPieces()
{
    QFETCH(int, pieceSize);
    TestFileServer server(m_parser.get());
    FileClient client;
    QVERIFY(client.connectTo(server.port()));
    for (const QByteArray& piece : cutInPieces(FileClient::textFrame(echo(QStringLiteral("one"))), pieceSize))
        QVERIFY(client.sendRaw(piece));
    const FileClient::Answer answer = client.nextAnswer();
    QCOMPARE(answer.code, qint16(FileClient::Text));
    QCOMPARE(answer.text(), QStringLiteral("one"));
    QVERIFY(!client.nextAnswer(200).received);
}

// Each reply is its own frame, in order, in CP1251; the connection stays
// until the client leaves.
void tst_FileServerTcp::textRequestAnswersInTextFrames()
{
    TestFileServer server(m_parser.get());
    FileClient client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.sendRaw(FileClient::textFrame(echo(QStringLiteral("первый;second")))));
    const FileClient::Answer first = client.nextAnswer();
    const FileClient::Answer second = client.nextAnswer();
    QCOMPARE(first.code, qint16(FileClient::Text));
    QCOMPARE(first.text(), QStringLiteral("первый"));
    QCOMPARE(first.payload, QByteArray::fromHex("00000006") + QByteArray::fromHex("efe5f0e2fbe9"));
    QCOMPARE(second.text(), QStringLiteral("second"));
    QVERIFY(client.isConnected());
    client.close();
    QTRY_COMPARE(server.server.connectionCount(), 0);
}

// A command that finishes later answers on its connection, and keeps it
// until it has finished.
void tst_FileServerTcp::textRequestFinishingLaterKeepsItsConnection_data()
{
    QTest::addColumn<int>("finishes");
    // The connection stays silent until the idle limit closes it, instead
    // of the client closing it.
    QTest::addColumn<bool>("idleLimit");
    QTest::newRow("finished before the client leaves") << 1 << false;
    QTest::newRow("finished after the client has left") << 2 << false;
    QTest::newRow("finished after the idle limit closed the connection") << 2 << true;
}

// A change is made whole whatever becomes of its client: the connection's
// thread, whose event loop carries the command's work, stays until the
// command has finished, also past the idle limit, which only closes the
// connection.
void tst_FileServerTcp::textRequestFinishingLaterKeepsItsConnection()
{
    QFETCH(int, finishes);
    QFETCH(bool, idleLimit);
    LaterCommand::s_deleted = 0;
    LaterCommand::s_mayFinish = false;
    if (idleLimit)
        writeServerSetting(QStringLiteral("file_idle_timeout_ms"), 300);
    TestFileServer server(m_parser.get());
    writeServerSetting(QStringLiteral("file_idle_timeout_ms"), 0);
    FileClient client;
    QVERIFY(client.connectTo(server.port()));
    const QString request = QStringLiteral("<command::later finishes=\"%1\"/>").arg(finishes);
    QVERIFY(client.sendRaw(FileClient::textFrame(request)));
    if (finishes == 1) {
        QCOMPARE(client.nextAnswer().text(), QStringLiteral("later"));
        QTRY_COMPARE(LaterCommand::s_deleted.load(), 1);
    }
    if (idleLimit)
        QVERIFY(client.waitClosed());
    else
        client.close();
    if (finishes == 2) {
        QTest::qWait(200);
        QCOMPARE(server.server.connectionCount(), 1);
        QCOMPARE(LaterCommand::s_deleted.load(), 0);
        LaterCommand::s_mayFinish = true;
    }
    QTRY_COMPARE(server.server.connectionCount(), 0);
    QTRY_COMPARE(LaterCommand::s_deleted.load(), 1);
}

void tst_FileServerTcp::textRequestWithoutCommandCloses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");
    QTest::newRow("unknown root") << "<command::no_such/>" << "unknown command!";
    // Read, it would have held the connection's thread for minutes.
    QString attributes;
    for (int i = 0; i < 50000; ++i)
        attributes += QStringLiteral(" a%1=\"1\"").arg(i);
    QTest::newRow("an element with too many attributes")
        << "<command::echo session_id=\"" + openSession(5) + "\" texts=\"x\"" + attributes + "/>"
        << "element with more than";
}

void tst_FileServerTcp::textRequestWithoutCommandCloses()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    TestFileServer server(m_parser.get());
    LogCapture capture;
    FileClient client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.sendRaw(FileClient::textFrame(text)));
    QVERIFY(client.waitClosed());
    QCOMPARE(client.pending(), QByteArray());
    QTRY_COMPARE(capture.errorCount(logged), 1);
}

void tst_FileServerTcp::refusedOpenings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("logged");
    for (qint16 type : {0, 3, 5, 7, 14, 17, 23, -1})
        QTest::addRow("type %d", type) << FileClient::frame(type) << QStringLiteral("unknown command: %1").arg(type);
    QTest::newRow("negative count") << FileClient::count(-1) + QByteArray(8, 'x')
                                    << QStringLiteral("frame length out of bounds");
    QTest::newRow("count over the bound") << FileClient::count(kMaxFrameLength + 1)
                                          << QStringLiteral("frame length out of bounds");
    QTest::newRow("count without a type") << FileClient::count(1) + QByteArray(1, '\1')
                                          << QStringLiteral("frame without a type");
    QTest::newRow("download cut short") << FileClient::frame(FileClient::Download, [](QDataStream& out) {
        out << qint64(1) << qint32(1) << qint32(1000);
    }) << QStringLiteral("malformed download request");
    QTest::newRow("text longer than its frame")
        << FileClient::frame(FileClient::TextRequest, [](QDataStream& out) { out << quint32(1 << 30); })
        << QStringLiteral("malformed text request");
    QTest::newRow("session id too long") << FileClient::downloadFrame(1, 1, QString(5000, QLatin1Char('1')))
                                         << QStringLiteral("malformed download request");
}

// The connection closes without an answer, with a line that says why.
void tst_FileServerTcp::refusedOpenings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, logged);
    TestFileServer server(m_parser.get());
    LogCapture capture;
    FileClient client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.sendRaw(bytes));
    QVERIFY(client.waitClosed());
    QCOMPARE(client.pending(), QByteArray());
    QTRY_VERIFY(capture.errorCount(logged) == 1);
}

void tst_FileServerTcp::silentConnectionIsClosed()
{
    writeServerSetting(QStringLiteral("file_idle_timeout_ms"), 300);
    TestFileServer server(m_parser.get());
    writeServerSetting(QStringLiteral("file_idle_timeout_ms"), 0);
    LogCapture capture;
    FileClient silent;
    QVERIFY(silent.connectTo(server.port()));
    FileClient answered;
    QVERIFY(answered.connectTo(server.port()));
    QVERIFY(answered.sendRaw(FileClient::textFrame(echo(QStringLiteral("x")))));
    QCOMPARE(answered.nextAnswer().text(), QStringLiteral("x"));
    QVERIFY(silent.waitClosed(5000));
    QVERIFY(answered.waitClosed(5000));
    QCOMPARE(capture.errorCount(QStringLiteral("idle too long")), 2);
    QTRY_COMPARE(server.server.connectionCount(), 0);
}

void tst_FileServerTcp::openingFrameDeadlines_data()
{
    const QByteArray opening = FileClient::textFrame(echo(QStringLiteral("x")));
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("logged");
    QTest::newRow("nothing") << QByteArray() << "no opening frame in time";
    QTest::newRow("half a count") << opening.left(2) << "opening frame not whole in time";
    QTest::newRow("all but the last byte") << opening.chopped(1) << "opening frame not whole in time";
}

// A connection must begin its opening frame within the opening wait and
// finish it within the frame deadline; one that does is answered.
void tst_FileServerTcp::openingFrameDeadlines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, logged);
    writeServerSetting(QStringLiteral("file_opening_wait_ms"), 300);
    writeServerSetting(QStringLiteral("frame_timeout_ms"), 600);
    TestFileServer server(m_parser.get());
    writeServerSetting(QStringLiteral("file_opening_wait_ms"), 0);
    writeServerSetting(QStringLiteral("frame_timeout_ms"), 0);
    LogCapture capture;
    FileClient slow;
    QVERIFY(slow.connectTo(server.port()));
    QElapsedTimer connected;
    connected.start();
    if (!bytes.isEmpty())
        QVERIFY(slow.sendRaw(bytes));
    FileClient answered;
    QVERIFY(answered.connectTo(server.port()));
    QVERIFY(answered.sendRaw(FileClient::textFrame(echo(QStringLiteral("in time")))));
    QCOMPARE(answered.nextAnswer().text(), QStringLiteral("in time"));

    QVERIFY(slow.waitClosed(5000));
    QVERIFY(connected.elapsed() >= 250);
    QCOMPARE(capture.errorCount(logged), 1);
    QVERIFY(answered.isConnected());
}

// Two opening frames, most of each sent, that together would pass the
// channel's budget: one connection is dropped, the other answered once its
// frame is whole; then the budget is free for the next.
void tst_FileServerTcp::openingFramesShareABudget()
{
    const int kChars = 300 * 1024;
    writeServerSetting(QStringLiteral("file_frame_budget_mib"), 1);
    TestFileServer server(m_parser.get());
    writeServerSetting(QStringLiteral("file_frame_budget_mib"), 0);
    LogCapture capture;
    // UTF-16 on the wire: some 600 KiB.
    const QByteArray opening = FileClient::textFrame(echo(QString(kChars, QLatin1Char('a')), openSession(5)));
    const int most = opening.size() * 9 / 10;

    FileClient clients[2];
    for (FileClient& client : clients) {
        QVERIFY(client.connectTo(server.port()));
        QVERIFY(client.sendRaw(opening.left(most)));
    }
    QTRY_COMPARE(capture.errorCount(QStringLiteral("over their budget")), 1);
    int answered = 0;
    for (FileClient& client : clients) {
        client.sendRaw(opening.mid(most));
        answered += client.nextAnswer(3000).text().size() == kChars ? 1 : 0;
    }
    QCOMPARE(answered, 1);

    FileClient next;
    QVERIFY(next.connectTo(server.port()));
    QVERIFY(next.sendRaw(opening));
    QCOMPARE(next.nextAnswer().text().size(), kChars);
}

void tst_FileServerTcp::largeTextRequestsNeedALiveSession_data()
{
    QTest::addColumn<QString>("session");
    QTest::addColumn<int>("padding");
    // Empty: closed unread.
    QTest::addColumn<QString>("answer");
    // Characters of UTF-16 that take about the 16 KiB.
    const int small = int(FrameBudget::kSmallFrameBytes / 2);
    const int large = small + 100;
    const QString ended = CmdCreator::sessionNotFound(false);
    QTest::newRow("under 16 KiB without a session") << "none" << small - 100 << "x";
    QTest::newRow("a little over 16 KiB without a session") << "none" << large << QString();
    QTest::newRow("over 16 KiB of a session logged out") << "logged out" << large << ended;
    QTest::newRow("over 16 KiB of a session expired") << "expired" << large << ended;
    QTest::newRow("over 16 KiB of a session replaced by a newer login")
        << "replaced" << large << CmdCreator::sessionNotFound(true);
    QTest::newRow("over 16 KiB of a live session, named past the 16 KiB") << "live" << large << "x";
}

// A client's text request is a few KiB: a larger one is read only for a
// live session. One that names none closes before any command is made, as
// on the command channel before a login; one of a session that has ended is
// answered as the command frame answers it, and closed.
void tst_FileServerTcp::largeTextRequestsNeedALiveSession()
{
    QFETCH(QString, session);
    QFETCH(int, padding);
    QFETCH(QString, answer);
    SessionRegistry* registry = SessionRegistry::instance();
    QString sessionId;
    if (session != QLatin1String("none"))
        sessionId = openSession(5);
    if (session == QLatin1String("logged out"))
        registry->removeUser(sessionId);
    if (session == QLatin1String("replaced")) {
        SessionUserInfo newer = registry->getSession(sessionId);
        registry->addUser(QStringLiteral("2005_5"), newer);
    }
    if (session == QLatin1String("expired")) {
        const QDateTime later = QDateTime::currentDateTimeUtc().addMSecs(SessionRegistry::IdleLimitMs + 1000);
        registry->setClock([later] { return later; });
    }
    const auto clockBack =
        qScopeGuard([registry] { registry->setClock([] { return QDateTime::currentDateTimeUtc(); }); });
    TestFileServer server(m_parser.get());
    LogCapture capture;
    FileClient client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.sendRaw(FileClient::textFrame(echo(QStringLiteral("x"), sessionId, padding))));
    if (answer == QLatin1String("x")) {
        QCOMPARE(client.nextAnswer().text(), answer);
        QVERIFY(client.isConnected());
        return;
    }
    QVERIFY(client.waitClosed());
    if (answer.isEmpty()) {
        QCOMPARE(client.pending(), QByteArray());
        QTRY_COMPARE(capture.errorCount(QStringLiteral("without a live session")), 1);
        return;
    }
    QCOMPARE(client.nextAnswer(0).text(), answer);
    QVERIFY(!client.nextAnswer(0).received);
    QVERIFY(!registry->hasSession(sessionId));
}

void tst_FileServerTcp::largeTextRequestsWaitForTheSharedReaders_data()
{
    QTest::addColumn<bool>("clientLeaves");
    QTest::newRow("its client waits for the answer") << false;
    QTest::newRow("its client leaves meanwhile") << true;
}

// The file channel's large text requests are read on the command server's
// reader threads, one by default, which a large command request holds while
// it is read: the text request waits, without its connection's thread, and
// is then made, also when its client has left, while the command request is
// answered too.
void tst_FileServerTcp::largeTextRequestsWaitForTheSharedReaders()
{
    QFETCH(bool, clientLeaves);
    LocalServer local;
    local.setParser(m_parser.get());
    QVERIFY(local.start(0));
    TestFileServer server(m_parser.get());
    server.server.setRequestReaders(local.requestReaders());
    QCOMPARE(local.requestReaders()->threads(), 1);
    QSemaphore reading;
    local.requestReaders()->run(this, [&reading] { reading.acquire(); });
    const auto readingEnds = qScopeGuard([&reading] { reading.release(); });
    CountCommand::s_made = 0;
    const int large = RequestReaders::kLargeRequestBytes;

    FileClient file;
    QVERIFY(file.connectTo(server.port()));
    QVERIFY(file.sendRaw(FileClient::textFrame(QStringLiteral("<command::count session_id=\"%1\" pad=\"%2\"/>")
                                                   .arg(openSession(5), QString(large, QLatin1Char('a'))))));
    CommandClient command;
    QVERIFY(command.connectTo(local.serverPort()));
    QVERIFY(command.send(echo(QStringLiteral("by command"), QString(), large)));
    QVERIFY(!file.nextAnswer(300).received);
    QCOMPARE(CountCommand::s_made.load(), 0);
    if (clientLeaves)
        file.close();

    reading.release();
    QCOMPARE(command.nextReply(), QStringLiteral("by command"));
    if (clientLeaves)
        QTRY_COMPARE(server.server.connectionCount(), 0);
    else
        QCOMPARE(file.nextAnswer().text(), QStringLiteral("counted"));
    QCOMPARE(CountCommand::s_made.load(), 1);
}

// Two places: a newcomer waits while the two are young, then takes the
// place of the older one that has named no live session; once both are
// proven (a request of a live session answered, its connection kept) and
// none may fall idle, a newcomer is refused, and one that ends gives its
// place back.
void tst_FileServerTcp::connectionsAreCapped()
{
    const int kGraceMs = 300;
    TestFileServer server(m_parser.get());
    server.server.setMaxConnections(2);
    server.server.setGraceMs(kGraceMs);
    server.server.setProvenIdleMs(0);
    LogCapture capture;
    FileClient silent;
    FileClient opened;
    QVERIFY(silent.connectTo(server.port()));
    QVERIFY(opened.connectTo(server.port()));
    QVERIFY(opened.sendRaw(alive(openSession(5))));
    QCOMPARE(opened.nextAnswer().text(), QStringLiteral("alive"));
    QTRY_COMPARE(server.server.connectionCount(), 2);

    QElapsedTimer waited;
    waited.start();
    FileClient newcomer;
    QVERIFY(newcomer.connectTo(server.port()));
    QVERIFY(newcomer.sendRaw(alive(openSession(6))));
    QCOMPARE(newcomer.nextAnswer().text(), QStringLiteral("alive"));
    QVERIFY(waited.elapsed() >= kGraceMs / 2);
    QVERIFY(silent.waitClosed());
    QVERIFY(opened.isConnected());
    QCOMPARE(capture.errorCount(QStringLiteral("a connection that has named no live session closed for a newcomer")),
             1);

    FileClient refused;
    refused.connectTo(server.port());
    QVERIFY(refused.waitClosed());
    QCOMPARE(capture.errorCount(QStringLiteral("too many at once")), 1);

    opened.close();
    QTRY_COMPARE(server.server.connectionCount(), 1);
    FileClient fourth;
    QVERIFY(fourth.connectTo(server.port()));
    QVERIFY(fourth.sendRaw(FileClient::textFrame(echo(QStringLiteral("in")))));
    QCOMPARE(fourth.nextAnswer().text(), QStringLiteral("in"));
}

// A client whose text request was answered at length reads none of it: once
// the answer has stopped moving, a newcomer with a whole request takes the
// one place, the answer still in the socket's buffer. The client then
// reads: the whole answer comes, then the close. Before, the close dropped
// what the socket still held.
void tst_FileServerTcp::aTakenPlacesAnswerGoesBeforeItsClose()
{
    TestFileServer server(m_parser.get());
    server.server.setMaxConnections(1);
    // However slow the machine, the answer goes before the close, not at a
    // deadline.
    server.server.setLastAnswerMs(60000);
    NarrowClient answered(41, server.port());
    QVERIFY(answered.send(FileClient::textFrame(QStringLiteral("<command::long/>"))));
    QTRY_VERIFY(answered.readSome(1) && !answered.received().isEmpty());

    LogCapture capture;
    FileClient newcomer;
    QVERIFY(newcomer.connectTo(server.port()));
    QVERIFY(newcomer.sendRaw(FileClient::textFrame(echo(QStringLiteral("in")))));
    QCOMPARE(newcomer.nextAnswer().text(), QStringLiteral("in"));
    QCOMPARE(capture.errorCount(QStringLiteral("a connection that has named no live session closed for a newcomer")),
             1);

    QVERIFY2(answered.readUntilClosed(10000), "the connection was not closed");
    // [count][type 4][the text's length][the text]
    const QByteArray& received = answered.received();
    QCOMPARE(received.size(), 4 + 2 + 4 + kLongAnswer);
    QCOMPARE(received.count('x'), kLongAnswer);
}

// One place, held by a text request whose command is still at work: a
// newcomer waits however long that takes, and gets the place only once the
// command has answered and its connection has stopped.
void tst_FileServerTcp::requestBeingHandledKeepsItsPlace()
{
    LaterCommand::s_mayFinish = false;
    TestFileServer server(m_parser.get());
    server.server.setMaxConnections(1);
    server.server.setGraceMs(100);
    FileClient handled;
    QVERIFY(handled.connectTo(server.port()));
    QVERIFY(handled.sendRaw(FileClient::textFrame(QStringLiteral("<command::later finishes=\"2\"/>"))));
    FileClient newcomer;
    QVERIFY(newcomer.connectTo(server.port()));
    QVERIFY(newcomer.sendRaw(FileClient::textFrame(echo(QStringLiteral("in")))));
    QVERIFY(!newcomer.nextAnswer(Admission::kStallMs + 500).received);

    LaterCommand::s_mayFinish = true;
    QCOMPARE(handled.nextAnswer().text(), QStringLiteral("later"));
    QCOMPARE(newcomer.nextAnswer().text(), QStringLiteral("in"));
    QVERIFY(handled.waitClosed());
}

void tst_FileServerTcp::closeConnectionsEndsThemAll()
{
    TestFileServer server(m_parser.get());
    FileClient waiting;
    FileClient answered;
    QVERIFY(waiting.connectTo(server.port()));
    QVERIFY(answered.connectTo(server.port()));
    QVERIFY(answered.sendRaw(FileClient::textFrame(echo(QStringLiteral("x")))));
    QVERIFY(answered.nextAnswer().received);
    QTRY_COMPARE(server.server.connectionCount(), 2);

    server.server.close();
    server.server.closeConnections();
    QCOMPARE(server.server.connectionCount(), 0);
    QVERIFY(waiting.waitClosed());
    QVERIFY(answered.waitClosed());
}

// The stop: a connection without a request closes at once, one whose
// command finishes later once its answer has gone, and the server then
// says that all have.
void tst_FileServerTcp::finishRequestsClosesEachOnceAnswered()
{
    LaterCommand::s_begun = 0;
    LaterCommand::s_mayFinish = false;
    TestFileServer server(m_parser.get());
    FileClient idle;
    FileClient working;
    QVERIFY(idle.connectTo(server.port()));
    QVERIFY(working.connectTo(server.port()));
    QVERIFY(working.sendRaw(FileClient::textFrame(QStringLiteral("<command::later finishes=\"2\"/>"))));
    QTRY_COMPARE(LaterCommand::s_begun.load(), 1);

    QSignalSpy answered(&server.server, &FileServerTcp::requestsAnswered);
    server.server.close();
    server.server.finishRequests();
    QVERIFY(idle.waitClosed());
    QCOMPARE(idle.pending(), QByteArray());
    QTRY_COMPARE(server.server.connectionCount(), 1);
    QVERIFY(working.isConnected());
    QCOMPARE(answered.count(), 0);

    LaterCommand::s_mayFinish = true;
    QCOMPARE(working.nextAnswer().text(), QStringLiteral("later"));
    QVERIFY(working.waitClosed());
    QTRY_COMPARE(answered.count(), 1);
    QCOMPARE(server.server.connectionCount(), 0);
}

QTEST_GUILESS_MAIN(tst_FileServerTcp)
#include "tst_fileservertcp.moc"
