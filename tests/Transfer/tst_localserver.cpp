// The command server in-process, with commands of the test's own: framing
// in every cut, replies in order, refusals that keep the connection, bounds
// that close it, replies whose connection has gone, the requests that came
// whole before their connection closed, and the pace of the requests of a
// connection without a session.
#include "Transfer/localserver.h"

#include "Transfer/openfiles.h"

#include "CmdParser/cmdparser.h"
#include "Commands/icommandsfactory.h"
#include "Commands/command.h"
#include "CmdCreator/cmdcreator.h"
#include "Commands/EditCommands/sendtrackingkeycommand.h"
#include "commandclient.h"
#include "cp1251text.h"
#include "journalsink.h"
#include "linepacer.h"
#include "logcapture.h"
#include "logging.h"
#include "narrowclient.h"
#include "notrun.h"
#include "pacedoutput.h"
#include "peerconnections.h"
#include "sessions/sessionregistry.h"
#include "stderrcapture.h"
#include "utils.h"
#include "waitmargin.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtEndian>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Replies with its "text" attribute, "count" times (once when absent), or
// with "size" characters.
class EchoCommand : public Command
{
    Q_OBJECT

public:
    static int s_executed;
    // For each run, its text and whether its connection was gone when it
    // started.
    static QStringList s_texts;
    static QList<bool> s_goneAtStart;

    explicit EchoCommand(const QDomElement& request)
        : m_text(request.attribute(QStringLiteral("text")))
        , m_count(request.attribute(QStringLiteral("count"), QStringLiteral("1")).toInt())
        , m_size(request.attribute(QStringLiteral("size")).toInt())
        , m_inCp1251(request.attribute(QStringLiteral("form")) == QLatin1String("cp1251"))
    {
    }
    void execute() override
    {
        ++s_executed;
        s_texts << m_text;
        s_goneAtStart << (context().gone && context().gone->load());
        for (int i = 0; i < m_count; ++i) {
            const QString text = m_size > 0 ? QString(m_size, sizedCharacter(m_inCp1251)) : m_text;
            if (m_inCp1251)
                emit signalSendCp1251(socket, Cp1251::fromUnicode(text));
            else
                emit signalSendCmd(socket, text);
        }
    }

    // What a reply of a given size is made of; one whose CP1251 byte is not
    // its code for the replies sent in CP1251.
    static QChar sizedCharacter(bool inCp1251) { return inCp1251 ? QChar(0x0436) : QLatin1Char('x'); }

private:
    QString m_text;
    int m_count;
    int m_size;
    bool m_inCp1251;
};

int EchoCommand::s_executed = 0;
QStringList EchoCommand::s_texts;
QList<bool> EchoCommand::s_goneAtStart;

// Closes its own connection and replies from another thread, as a command
// whose reply outlives the connection would.
class LateReplyCommand : public Command
{
    Q_OBJECT

public:
    void execute() override
    {
        qobject_cast<QAbstractSocket*>(socket)->abort();
        std::thread worker([this] { emit signalSendCmd(socket, QStringLiteral("late")); });
        worker.join();
    }
};

// Finishes later, when the test says: replies with its "text" attribute and
// finishes.
class LaterCommand : public Command
{
    Q_OBJECT

public:
    static QList<QPointer<LaterCommand>> s_pending;

    explicit LaterCommand(const QDomElement& request)
        : m_text(request.attribute(QStringLiteral("text")))
    {
    }
    void execute() override
    {
        finishLater();
        s_pending << this;
    }
    void finishNow()
    {
        emit signalSendCmd(socket, m_text);
        emit finished();
    }

private:
    QString m_text;
};

QList<QPointer<LaterCommand>> LaterCommand::s_pending;

// Refuses as a login of a wrong password does, and counts its runs.
class RefusedLoginCommand : public Command
{
    Q_OBJECT

public:
    static int s_refused;

    void execute() override
    {
        ++s_refused;
        emit signalSendCmd(socket, CmdCreator::informationError(1, true));
    }
};

int RefusedLoginCommand::s_refused = 0;

// The session BindCommand binds.
const QString kBoundSession = QStringLiteral("1_1");

// Logs its connection in, as the login does, and replies "bound".
class BindCommand : public Command
{
    Q_OBJECT

public:
    void execute() override
    {
        bindSession(socket, kBoundSession);
        emit signalSendCmd(socket, QStringLiteral("bound"));
    }
};

// Records the session it runs under, the connection's last login, among
// the echoes' texts.
class SessionCommand : public Command
{
    Q_OBJECT

public:
    void execute() override { EchoCommand::s_texts << context().sessionId; }
};

// Named as the users subsystem's command, which the server looks for.
class UpdateBackupTimerCommand : public Command
{
    Q_OBJECT

public:
    void execute() override { emit signalSendCmd(socket, QStringLiteral("timer")); }
};

template <typename Make>
class Factory : public ICommandsFactory
{
public:
    Factory(const QString& root, Make make)
        : m_root(root)
        , m_make(make)
    {
    }
    QString name() override { return m_root; }
    Command* create(const QDomElement& request) override { return m_make(request); }
    SessionSource sessionSource() const override { return SessionSource::None; }

private:
    QString m_root;
    Make m_make;
};

template <typename Make>
ICommandsFactory* factory(const QString& root, Make make)
{
    return new Factory<Make>(root, make);
}

// LaterCommand under the session its request names, refused whole with an
// echo of "refused".
class HeldForSessionFactory : public Factory<Command* (*)(const QDomElement&)>
{
public:
    HeldForSessionFactory()
        : Factory(QStringLiteral("command::held"),
                  [](const QDomElement& request) -> Command* { return new LaterCommand(request); })
    {
    }
    SessionSource sessionSource() const override { return SessionSource::Request; }
    Command* createRefused() override
    {
        QDomDocument document;
        QDomElement refused = document.createElement(QStringLiteral("command::held"));
        refused.setAttribute(QStringLiteral("text"), QStringLiteral("refused"));
        return new EchoCommand(refused);
    }
};

class ConnectionSessionFactory : public Factory<Command* (*)(const QDomElement&)>
{
public:
    ConnectionSessionFactory()
        : Factory(QStringLiteral("command::session"), [](const QDomElement&) -> Command* { return new SessionCommand; })
    {
    }
    SessionSource sessionSource() const override { return SessionSource::Connection; }
};

// How much longer than alone a login may take beside connections that hold
// places: a client's patience. Kept out by them, it would wait for one to
// end (for good here) or be refused.
const qint64 kPatienceMs = 3000;

// client logs in from address from; its milliseconds, -1 when it was not
// answered "bound".
qint64 timedBind(CommandClient& client, const QHostAddress& from, quint16 port)
{
    return WaitMargin::timed([&] {
        return connectFrom(client.socket(), from, port)
               && client.request(QStringLiteral("<command::bind/>")) == QLatin1String("bound");
    });
}

// What BindCommand binds, live in the registry.
void addBoundSession()
{
    SessionRegistry::instance()->setServerState(SessionRegistry::StateRunning);
    SessionUserInfo user;
    user.id = 1;
    user.clientType = 1;
    SessionRegistry::instance()->addUser(kBoundSession, user);
}

QString echo(const QString& text)
{
    return QStringLiteral("<command::echo text=\"%1\"/>").arg(text);
}

QByteArray echoFrame(const QString& text)
{
    return CommandClient::requestFrame(echo(text));
}

QByteArray laterFrame(const QString& text)
{
    return CommandClient::requestFrame(QStringLiteral("<command::later text=\"%1\"/>").arg(text));
}

// An echo long enough to be read on a worker.
QByteArray largeEchoFrame(const QString& text)
{
    return CommandClient::requestFrame(QStringLiteral("<command::echo text=\"%1\">%2</command::echo>")
                                           .arg(text, QStringLiteral("<pad/>").repeated(LocalServer::kParseOnWorkerBytes)));
}

// An echo of the smallest size that is read on a worker.
QByteArray readerEchoFrame(const QString& text)
{
    const QString request = echo(text);
    return CommandClient::requestFrame(
        request + QString(LocalServer::kParseOnWorkerBytes - request.size(), QLatin1Char(' ')));
}

// An element with count attributes, all named apart.
QString withAttributes(int count)
{
    QString text = QStringLiteral("<command::echo text=\"wide\"");
    for (int i = 1; i < count; ++i)
        text += QStringLiteral(" a%1=\"1\"").arg(i);
    return text + QStringLiteral("/>");
}

// The entries the lines stand for: each written one and those its note says
// were left out.
int entriesCounted(const QStringList& lines)
{
    static const QRegularExpression leftOut(QStringLiteral("\\((\\d+) more such lines"));
    int counted = 0;
    for (const QString& line : lines)
        counted += 1 + leftOut.match(line).captured(1).toInt();
    return counted;
}

// The lines written to the error stream that hold part.
QStringList writtenLines(const StderrCapture& written, const QString& part)
{
    return QString::fromUtf8(written.text()).split(QLatin1Char('\n')).filter(part);
}

// The error lines as the journal gets them, past their pacing.
class JournalLines : public IJournalSink
{
public:
    JournalLines() { Utils::setJournalSink(this); }
    ~JournalLines() override { Utils::setJournalSink(nullptr); }
    void logErrorLine(const QString& text) override
    {
        QMutexLocker locker(&m_mutex);
        m_lines << text;
    }
    void logLostConnection(const SessionUserInfo&) override {}
    QStringList matching(const QString& part) const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines.filter(part);
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace

class tst_LocalServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void requestsInPiecesAndTogether_data();
    void requestsInPiecesAndTogether();
    void repliesPerCommand_data();
    void repliesPerCommand();
    void longRepliesKeepTheirPlace_data();
    void longRepliesKeepTheirPlace();
    void refusedRequestsKeepTheConnection_data();
    void refusedRequestsKeepTheConnection();
    void refusalsArePacedPerPeer();
    void aBurstsCountIsWrittenOnceItHasEnded_data();
    void aBurstsCountIsWrittenOnceItHasEnded();
    void refusalsOfManyAddressesAreBoundedAndCounted();
    void brokenFramesOfManyAddressesAreBoundedAndCounted_data();
    void brokenFramesOfManyAddressesAreBoundedAndCounted();
    void valuesThatDoNotFitArePacedBeforeTheSessionCheck();
    void badLengthClosesOnlyThatConnection_data();
    void badLengthClosesOnlyThatConnection();
    void clientThatStopsReadingIsDropped_data();
    void clientThatStopsReadingIsDropped();
    void unreadRepliesShareABudget();
    void replyAfterTheConnectionClosed();
    void connectionClosedWhileItsRequestIsRead();
    void connectionWaitsForACommandThatFinishesLater_data();
    void connectionWaitsForACommandThatFinishesLater();
    void heldConnectionClosed_data();
    void heldConnectionClosed();
    void closedConnectionTakesTurns();
    void closedConnectionKeepsItsLogin();
    void backupTimerSignal();
    void peerAddressDecidesLoopbackRoots();
    void beforeLoginARequestHoldsALoginsRoom_data();
    void beforeLoginARequestHoldsALoginsRoom();
    void newcomerTakesThePlaceOfTheOldestSilent_data();
    void newcomerTakesThePlaceOfTheOldestSilent();
    void aRefusedLoginsAnswerGoesBeforeItsPlacesClose();
    void aFloodFromNewAddressesLetsALoginIn();
    void aRequestAMomentAfterItsConnectionIsAnswered();
    void aLoginWithNoDescriptorLeftWaitsAndIsAnswered();
    void requestsForTheReaderOutlastTheLoginWait();
    void queuedRequestsOfOneUserHoldNoMoreThanHerCap();
    void requestsWithoutASessionWaitTheirPause_data();
    void requestsWithoutASessionWaitTheirPause();
    void closeConnections();
    void finishRequestsAnswersTheOnesUnderWay();

private:
    bool connect(CommandClient& client, const QHostAddress& host = QHostAddress(QHostAddress::LocalHost))
    {
        return client.connectTo(m_server->serverPort(), host);
    }

    // Sets the pacing's clock to m_now, which the test moves.
    void injectClock()
    {
        PacedOutput::setClock([this] { return m_now.load(); });
    }

    std::unique_ptr<CmdParser> m_parser;
    std::unique_ptr<LocalServer> m_server;
    std::atomic<qint64> m_now{0};
};

void tst_LocalServer::init()
{
    auto makeEcho = [](const QDomElement& request) { return new EchoCommand(request); };
    m_parser = std::make_unique<CmdParser>(
        QList<ICommandsFactory*>{
            factory("command::echo", makeEcho),
            factory("command::set_root_perms", makeEcho),
            factory("command::late", [](const QDomElement&) { return new LateReplyCommand; }),
            factory("command::later", [](const QDomElement& request) { return new LaterCommand(request); }),
            factory("command::bind", [](const QDomElement&) { return new BindCommand; }),
            factory("command::login", [](const QDomElement&) { return new RefusedLoginCommand; }),
            new ConnectionSessionFactory,
            new HeldForSessionFactory,
            factory("command::update_backup_timer",
                    [](const QDomElement&) { return new UpdateBackupTimerCommand; }),
            new SendTrackingKeyCmdFactory},
        QList<IFileCommandsFactory*>{});
    m_server = std::make_unique<LocalServer>();
    m_server->setParser(m_parser.get());
    // The tests here send requests without a session as clients send theirs
    // once logged in; requestsWithoutASessionWaitTheirPause sets it back.
    m_server->setUnprovenPauseMs(0);
    QVERIFY(m_server->start(0));
    EchoCommand::s_executed = 0;
    EchoCommand::s_texts.clear();
    EchoCommand::s_goneAtStart.clear();
    RefusedLoginCommand::s_refused = 0;
}

void tst_LocalServer::cleanup()
{
    m_server.reset();
    m_parser.reset();
    // The pacing is the process's: each test starts with no line paced, on
    // the real clock.
    PacedOutput::setClock(nullptr);
    m_now = 0;
    for (const QPointer<LaterCommand>& later : qAsConst(LaterCommand::s_pending))
        delete later.data();
    LaterCommand::s_pending.clear();
    if (SessionRegistry::instance()->hasSession(kBoundSession))
        SessionRegistry::instance()->removeUser(kBoundSession);
}

void tst_LocalServer::requestsInPiecesAndTogether_data()
{
    const QByteArray stream = echoFrame("one") + echoFrame(QStringLiteral("два")) + echoFrame("three");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::newRow("all in one write") << QList<QByteArray>{stream};
    QTest::newRow("byte by byte") << cutInPieces(stream, 1);
    QTest::newRow("count cut in two") << cutInPieces(stream, 2);
    QTest::newRow("a frame and a half at a time") << cutInPieces(stream, stream.size() / 2 + 1);
    // The next ones wait in the socket while the large one is read.
    const QByteArray large = echoFrame("one") + largeEchoFrame(QStringLiteral("два")) + echoFrame("three");
    QTest::newRow("a large one in the middle") << QList<QByteArray>{large};
    QTest::newRow("a large one in the middle, in pieces") << cutInPieces(large, 4096);
}

void tst_LocalServer::requestsInPiecesAndTogether()
{
    QFETCH(QList<QByteArray>, pieces);
    CommandClient client;
    QVERIFY(connect(client));
    for (const QByteArray& piece : pieces)
        QVERIFY(client.sendRaw(piece));
    QCOMPARE(client.nextReply(), QStringLiteral("one"));
    QCOMPARE(client.nextReply(), QStringLiteral("два"));
    QCOMPARE(client.nextReply(), QStringLiteral("three"));
    QCOMPARE(EchoCommand::s_executed, 3);
    QCOMPARE(client.request(echo("again")), QStringLiteral("again"));
}

void tst_LocalServer::repliesPerCommand_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("two") << 2;
}

void tst_LocalServer::repliesPerCommand()
{
    QFETCH(int, count);
    CommandClient client;
    QVERIFY(connect(client));
    QVERIFY(client.sendRaw(CommandClient::requestFrame(
                               QStringLiteral("<command::echo text=\"r\" count=\"%1\"/>").arg(count))
                           + echoFrame("probe")));
    QStringList replies;
    for (QString reply = client.nextReply(); reply != QLatin1String("probe"); reply = client.nextReply()) {
        QVERIFY(!reply.isNull());
        replies << reply;
    }
    QCOMPARE(replies, QStringList(QVector<QString>(count, QStringLiteral("r")).toList()));
}

// A reply long enough to be put into its wire form on a worker still comes
// whole and in its place among the connection's replies.
void tst_LocalServer::longRepliesKeepTheirPlace_data()
{
    const int longSize = LocalServer::kEncodeOnWorkerChars + 3 * int(LocalServer::kReplyPieceBytes) / 2;
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QString>("form");
    QTest::newRow("long, then short") << QList<int>{longSize, 0} << "text";
    QTest::newRow("short, long, short, long") << QList<int>{0, longSize, 0, longSize + 1} << "text";
    QTest::newRow("just long enough, then short") << QList<int>{LocalServer::kEncodeOnWorkerChars, 0} << "text";
    // Replies that come in CP1251 are sent as they come, their count first.
    QTest::newRow("in CP1251: long, then short") << QList<int>{longSize, 0} << "cp1251";
    QTest::newRow("in CP1251: short, long, short, long") << QList<int>{0, longSize, 0, longSize + 1} << "cp1251";
    QTest::newRow("in CP1251: a few bytes, then a piece's worth")
        << QList<int>{5, int(LocalServer::kReplyPieceBytes), 0} << "cp1251";
}

void tst_LocalServer::longRepliesKeepTheirPlace()
{
    QFETCH(QList<int>, sizes);
    QFETCH(QString, form);
    const QChar sized = EchoCommand::sizedCharacter(form == QLatin1String("cp1251"));
    CommandClient client;
    QVERIFY(connect(client));
    QByteArray requests;
    QStringList expected;
    for (int i = 0; i < sizes.size(); ++i) {
        const QString shortText = QStringLiteral("short%1").arg(i);
        requests += sizes.at(i) > 0 ? CommandClient::requestFrame(
                                          QStringLiteral("<command::echo size=\"%1\" form=\"%2\"/>").arg(sizes.at(i)).arg(form))
                                    : echoFrame(shortText);
        expected << (sizes.at(i) > 0 ? QString(sizes.at(i), sized) : shortText);
    }
    QVERIFY(client.sendRaw(requests));
    for (const QString& reply : qAsConst(expected))
        QVERIFY(client.nextReply() == reply);
}

void tst_LocalServer::refusedRequestsKeepTheConnection_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<QString>("logged");
    auto body = [](const QByteArray& cp1251) { return CommandClient::frame(CommandClient::body(cp1251)); };
    QTest::newRow("unknown root") << CommandClient::requestFrame("<command::nothing/>") << QStringList()
                                  << "invalid tag: \"command::nothing\"";
    QTest::newRow("empty body") << CommandClient::count(0) << QStringList() << "empty request";
    QTest::newRow("not XML") << CommandClient::requestFrame("hello") << QStringList() << "invalid tag: \"\"";
    QTest::newRow("entity declarations")
        << CommandClient::requestFrame("<!DOCTYPE r [<!ENTITY x \"y\">]><command::echo text=\"&x;\"/>")
        << QStringList() << "request refused:";
    QTest::newRow("NUL first") << body(QByteArray("\0<command::echo text=\"no\"/>", 27)) << QStringList()
                               << "invalid tag: \"\"";
    QTest::newRow("cut at the NUL") << body(QByteArray("<command::echo text=\"cut\"/>\0<broken", 35))
                                    << QStringList{"cut"} << "";
    const QString wide = withAttributes(CmdParser::maxAttributes() + 1);
    QTest::newRow("an element with too many attributes")
        << CommandClient::requestFrame(wide) << QStringList() << "element with more than";
    QTest::newRow("a large request with too many attributes")
        << CommandClient::requestFrame(wide + QString(LocalServer::kParseOnWorkerBytes, QLatin1Char(' ')))
        << QStringList() << "element with more than";
}

void tst_LocalServer::refusedRequestsKeepTheConnection()
{
    QFETCH(QByteArray, frame);
    QFETCH(QStringList, replies);
    QFETCH(QString, logged);
    LogCapture capture;
    CommandClient client;
    QVERIFY(connect(client));
    QVERIFY(client.sendRaw(frame + echoFrame("probe")));
    QStringList received;
    for (QString reply = client.nextReply(); reply != QLatin1String("probe"); reply = client.nextReply()) {
        QVERIFY(!reply.isNull());
        received << reply;
    }
    QCOMPARE(received, replies);
    if (!logged.isEmpty()) {
        QCOMPARE(capture.errorCount(logged), 1);
        QCOMPARE(capture.errorCount("command server refuses a request:"), 1);
    }
    QCOMPARE(client.request(echo("next")), QStringLiteral("next"));
}

// Every error line reaches the journal: a peer's refused requests make a
// line an interval, counting those left out, and do not silence another
// peer's.
void tst_LocalServer::refusalsArePacedPerPeer()
{
    injectClock();
    LogCapture capture;
    CommandClient flooding;
    QVERIFY(connect(flooding));
    QByteArray frames;
    for (int i = 0; i < 500; ++i)
        frames += CommandClient::requestFrame("<command::nothing/>") + CommandClient::count(0);
    QVERIFY(flooding.sendRaw(frames + echoFrame("probe")));
    QCOMPARE(flooding.nextReply(), QStringLiteral("probe"));
    QCOMPARE(capture.errorCount("command server refuses a request:"), 1);

    CommandClient other;
    QVERIFY(connectFrom(other.socket(), loopbackPeer(2), m_server->serverPort()));
    QVERIFY(other.sendRaw(CommandClient::requestFrame("<command::nothing/>") + echoFrame("probe")));
    QCOMPARE(other.nextReply(), QStringLiteral("probe"));
    QCOMPARE(capture.errorCount("command server refuses a request:"), 2);

    m_now = LinePacer::kIntervalMs + 1;
    QVERIFY(flooding.sendRaw(CommandClient::count(0) + echoFrame("probe")));
    QCOMPARE(flooding.nextReply(), QStringLiteral("probe"));
    QCOMPARE(capture.errorCount("command server refuses a request:"), 3);
    QCOMPARE(capture.errorCount("(999 more such lines left out)"), 1);
}

void tst_LocalServer::aBurstsCountIsWrittenOnceItHasEnded_data()
{
    QTest::addColumn<bool>("atStop");
    QTest::newRow("once ended") << false;
    QTest::newRow("at the stop") << true;
}

// A burst of refusals, then nothing from its address: its last line is
// written with the count of the others by the service's flush once the
// burst has ended, or by the stop's, and the address is then forgotten.
void tst_LocalServer::aBurstsCountIsWrittenOnceItHasEnded()
{
    QFETCH(bool, atStop);
    injectClock();
    LogCapture capture;
    CommandClient flooding;
    QVERIFY(connect(flooding));
    QByteArray frames;
    for (int i = 0; i < 50; ++i)
        frames += CommandClient::count(0);
    QVERIFY(flooding.sendRaw(frames + echoFrame("probe")));
    QCOMPARE(flooding.nextReply(), QStringLiteral("probe"));
    QCOMPARE(capture.errorCount("command server refuses a request:"), 1);

    if (atStop) {
        PacedOutput::flushAll();
    } else {
        // Within the burst's interval, nothing yet.
        m_now = LinePacer::kIntervalMs;
        PacedOutput::flushEnded();
        QCOMPARE(capture.errorCount("command server refuses a request:"), 1);
        m_now = LinePacer::kIntervalMs + 1;
        PacedOutput::flushEnded();
    }
    const QStringList lines = capture.errors().filter("command server refuses a request:");
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.last().endsWith(" (48 more such lines left out)"), qPrintable(lines.last()));
    QVERIFY(PacedOutput::keyCount() > 0);

    m_now = 2 * (LinePacer::kIntervalMs + 1);
    PacedOutput::flushEnded();
    QCOMPARE(capture.errorCount("command server refuses a request:"), 2);
    QCOMPARE(PacedOutput::keyCount(), 0);
}

// Addresses that each make a few refusals at once, more of them than all
// peers together may make the server write in a second: the lines stay
// within that share (one more for the line counting the others), every
// refusal is counted in some line, and once all are quiet nothing is held.
void tst_LocalServer::refusalsOfManyAddressesAreBoundedAndCounted()
{
    const int addresses = 12;
    const int each = 3;
    const int share = 4;
    const int sharedBefore = PacedOutput::peerEntriesPerSecond();
    PacedOutput::setPeerEntriesPerSecond(share);
    const auto shareBack = qScopeGuard([sharedBefore] { PacedOutput::setPeerEntriesPerSecond(sharedBefore); });
    injectClock();
    LogCapture capture;
    QByteArray frames;
    for (int i = 0; i < each; ++i)
        frames += CommandClient::count(0);
    for (int i = 0; i < addresses; ++i) {
        CommandClient client;
        QVERIFY(connectFrom(client.socket(), unusedLoopbackPeer(), m_server->serverPort()));
        QVERIFY(client.sendRaw(frames + echoFrame("probe")));
        QCOMPARE(client.nextReply(), QStringLiteral("probe"));
    }
    QStringList lines = capture.errors().filter("command server refuses a request:");
    QVERIFY2(lines.size() <= share + 1, qPrintable(lines.join('\n')));
    for (int second = 1; second <= 5 && PacedOutput::keyCount() > 0; ++second) {
        m_now = second * (LinePacer::kIntervalMs + 1);
        PacedOutput::flushEnded();
        const QStringList all = capture.errors().filter("command server refuses a request:");
        QVERIFY2(all.size() - lines.size() <= share + 1, qPrintable(all.join('\n')));
        lines = all;
    }
    QCOMPARE(PacedOutput::keyCount(), 0);
    QCOMPARE(entriesCounted(lines), addresses * each);
}

void tst_LocalServer::brokenFramesOfManyAddressesAreBoundedAndCounted_data()
{
    QTest::addColumn<QByteArray>("sent");
    // The lines each connection makes the server write.
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("a count past the bound")
        << CommandClient::count(kMaxFrameLength + 1)
        << QStringList{QStringLiteral("request length out of bounds, connection closed:")};
    QTest::newRow("half a request") << CommandClient::count(100) + QByteArray(10, 'x')
                                    << QStringList{QStringLiteral("not all data yet"),
                                                   QStringLiteral("request not whole in time, connection closed;")};
}

// Connections from ever new addresses that break off their frames: what
// they make the server write, to the error stream, the debug log and the
// journal, stays within the share of all peers and a line of each kind a
// second, and the lines written count every one left out.
void tst_LocalServer::brokenFramesOfManyAddressesAreBoundedAndCounted()
{
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, lines);
    const int addresses = 12;
    const int share = 4;
    const int sharedBefore = PacedOutput::peerEntriesPerSecond();
    PacedOutput::setPeerEntriesPerSecond(share);
    const auto shareBack = qScopeGuard([sharedBefore] { PacedOutput::setPeerEntriesPerSecond(sharedBefore); });
    m_server->setFrameTimeoutMs(100);
    injectClock();
    QTemporaryDir dir;
    JournalLines journal;
    StderrCapture written(dir.filePath(QStringLiteral("stderr.txt")));
    LogCapture capture(Utils::messageHandler);
    for (int i = 0; i < addresses; ++i) {
        CommandClient client;
        QVERIFY(connectFrom(client.socket(), unusedLoopbackPeer(), m_server->serverPort()));
        QVERIFY(client.sendRaw(sent));
        client.repliesUntilClosed();
        QVERIFY(!client.isConnected());
    }
    for (int second = 0; second <= 5; ++second) {
        m_now = second * (LinePacer::kIntervalMs + 1);
        PacedOutput::flushEnded();
        for (const QString& line : qAsConst(lines)) {
            const int seen = writtenLines(written, line).size();
            QVERIFY2(seen <= (second + 1) * (share + 1), qPrintable(writtenLines(written, line).join('\n')));
        }
    }
    QCOMPARE(PacedOutput::keyCount(), 0);
    for (const QString& line : qAsConst(lines)) {
        const QStringList all = writtenLines(written, line);
        QCOMPARE(entriesCounted(all), addresses);
        // Error lines go to the journal as they are written, debug lines
        // not at all.
        QCOMPARE(journal.matching(line).size(), all.filter(QStringLiteral("Warning: ")).size());
    }
}

// A request's values that do not fit are logged as its command is made,
// before any session is looked for: from a peer without one, its address's
// lines, paced as the others.
void tst_LocalServer::valuesThatDoNotFitArePacedBeforeTheSessionCheck()
{
    const int entries = 20;
    injectClock();
    JournalLines journal;
    LogCapture capture(Utils::messageHandler);
    QString children;
    for (int i = 1; i <= entries; ++i)
        children += QStringLiteral("<track_info id=\"%1\" version=\"99999999999\"/>").arg(i);
    CommandClient client;
    QVERIFY(connectFrom(client.socket(), unusedLoopbackPeer(), m_server->serverPort()));
    const QString reply = client.request("<command::send_tracking_key>" + children + "</command::send_tracking_key>");
    QVERIFY2(reply.contains("session_not_found"), qPrintable(reply));
    const QString dropped = QStringLiteral("track_info dropped");
    QCOMPARE(capture.errorCount(dropped), entries);
    QCOMPARE(journal.matching(dropped).size(), 1);

    m_now = LinePacer::kIntervalMs + 1;
    PacedOutput::flushEnded();
    const QStringList lines = journal.matching(dropped);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.last().contains(QStringLiteral("document %1 ").arg(entries)), qPrintable(lines.last()));
    QVERIFY2(lines.last().endsWith(QStringLiteral(" (%1 more such lines left out)").arg(entries - 2)),
             qPrintable(lines.last()));
}

void tst_LocalServer::badLengthClosesOnlyThatConnection_data()
{
    QTest::addColumn<qint32>("count");
    QTest::newRow("negative") << qint32(-5);
    QTest::newRow("over 64 MiB") << kMaxFrameLength + 1;
}

void tst_LocalServer::badLengthClosesOnlyThatConnection()
{
    QFETCH(qint32, count);
    LogCapture capture;
    CommandClient other;
    QVERIFY(connect(other));
    CommandClient client;
    QVERIFY(connect(client));
    // A request answered before the bad count still gets its reply.
    QVERIFY(client.sendRaw(echoFrame("before") + CommandClient::count(count) + QByteArray(100, 'x')));
    QCOMPARE(client.repliesUntilClosed(), QStringList{"before"});
    QVERIFY(!client.isConnected());
    QCOMPARE(capture.errorCount("request length out of bounds, connection closed:"), 1);
    QCOMPARE(other.request(echo("still here")), QStringLiteral("still here"));
}

// The replies of a client that reads none pile up only to the bound; the
// server never waits on it, and everyone else is served meanwhile.
void tst_LocalServer::clientThatStopsReadingIsDropped_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("not logged in: its requests go with it") << false;
    QTest::newRow("logged in: its whole requests still run") << true;
}

void tst_LocalServer::clientThatStopsReadingIsDropped()
{
    QFETCH(bool, loggedIn);
    const qint64 bound = 256 * 1024;
    const int echoes = 64;
    m_server->setMaxPendingReplyBytes(bound);
    if (loggedIn)
        addBoundSession();
    LogCapture capture;
    CommandClient sleeper;
    // What it takes in from the network stays tiny, so the rest waits
    // with the server.
    sleeper.socket().setReadBufferSize(4096);
    QVERIFY(connect(sleeper));
    CommandClient other;
    QVERIFY(connect(other));

    QElapsedTimer clock;
    clock.start();
    QByteArray requests = loggedIn ? CommandClient::requestFrame("<command::bind/>") : QByteArray();
    for (int i = 0; i < echoes; ++i)
        requests += CommandClient::requestFrame("<command::echo size=\"1048576\"/>");
    QVERIFY(sleeper.sendRaw(requests));
    QCOMPARE(other.request(echo("served")), QStringLiteral("served"));
    QTRY_COMPARE(capture.errorCount("the client reads no replies, connection closed"), 1);
    QVERIFY2(clock.elapsed() < 10000, "the server waited on the client");
    if (loggedIn) {
        QTRY_COMPARE(EchoCommand::s_executed, echoes + 1);
        QVERIFY(EchoCommand::s_goneAtStart.contains(true));
    } else {
        QVERIFY(EchoCommand::s_executed < echoes + 1);
    }
    QCOMPARE(other.request(echo("again")), QStringLiteral("again"));
}

// Each connection under its own bound, the replies nobody reads still
// stay within the channel's budget: the client that left the most unread
// goes, the others are served.
void tst_LocalServer::unreadRepliesShareABudget()
{
    m_server->setReplyBudget(1024 * 1024);
    LogCapture capture;
    CommandClient sleeper;
    sleeper.socket().setReadBufferSize(4096);
    QVERIFY(connect(sleeper));
    CommandClient other;
    QVERIFY(connect(other));

    QByteArray requests;
    for (int i = 0; i < 32; ++i)
        requests += CommandClient::requestFrame("<command::echo size=\"1048576\"/>");
    QVERIFY(sleeper.sendRaw(requests));
    QTRY_COMPARE(capture.errorCount("replies waiting over their budget, connection closed"), 1);
    QCOMPARE(capture.errorCount("the client reads no replies"), 0);
    QCOMPARE(other.request(echo("served")), QStringLiteral("served"));
}

void tst_LocalServer::replyAfterTheConnectionClosed()
{
    LogCapture capture;
    CommandClient client;
    QVERIFY(connect(client));
    QVERIFY(client.send("<command::late/>"));
    QCOMPARE(client.repliesUntilClosed(), QStringList());
    // Either the guard finds the socket gone, or the server no longer
    // knows it; nothing is written either way.
    QTRY_COMPARE(capture.count("reply dropped: its connection has closed") + capture.errorCount("write error!"), 1);
    CommandClient other;
    QVERIFY(connect(other));
    QCOMPARE(other.request(echo("alive")), QStringLiteral("alive"));
}

// Whether the close comes before or after the request has been read, the
// request that came whole runs, and the others are served.
void tst_LocalServer::connectionClosedWhileItsRequestIsRead()
{
    CommandClient client;
    QVERIFY(connect(client));
    QVERIFY(client.sendRaw(largeEchoFrame("gone")));
    client.socket().abort();
    QTRY_COMPARE(EchoCommand::s_executed, 1);
    CommandClient other;
    QVERIFY(connect(other));
    QCOMPARE(other.request(echo("served")), QStringLiteral("served"));
    QVERIFY(other.sendRaw(largeEchoFrame("after")));
    QCOMPARE(other.nextReply(), QStringLiteral("after"));
}

// The requests behind a command that finishes later wait for it, however it
// ends; another connection is served meanwhile.
void tst_LocalServer::connectionWaitsForACommandThatFinishesLater_data()
{
    QTest::addColumn<bool>("finishes");
    QTest::addColumn<QStringList>("replies");
    QTest::newRow("it finishes") << true << QStringList{"first", "second", "third"};
    QTest::newRow("it is deleted without finishing") << false << QStringList{"second", "third"};
}

void tst_LocalServer::connectionWaitsForACommandThatFinishesLater()
{
    QFETCH(bool, finishes);
    QFETCH(QStringList, replies);
    CommandClient client;
    QVERIFY(connect(client));
    QVERIFY(client.sendRaw(laterFrame("first") + echoFrame("second") + echoFrame("third")));
    QTRY_COMPARE(LaterCommand::s_pending.size(), 1);
    CommandClient other;
    QVERIFY(connect(other));
    QCOMPARE(other.request(echo("other")), QStringLiteral("other"));
    QCOMPARE(EchoCommand::s_executed, 1);

    LaterCommand* later = LaterCommand::s_pending.takeFirst();
    if (finishes)
        later->finishNow();
    else
        delete later;
    QStringList received;
    for (int i = 0; i < replies.size(); ++i)
        received << client.nextReply();
    QCOMPARE(received, replies);
    QCOMPARE(client.request(echo("again")), QStringLiteral("again"));
}

void tst_LocalServer::heldConnectionClosed_data()
{
    // What the client sent behind a command that finishes later, before it
    // closed the connection.
    QTest::addColumn<QByteArray>("behind");
    // The echoes and the commands finishing later among it that still run.
    QTest::addColumn<int>("echoes");
    QTest::addColumn<int>("laters");

    const QByteArray cut = echoFrame("cut off").left(10);
    QTest::newRow("nothing whole") << cut << 0 << 0;
    QTest::newRow("an echo, then a frame cut off") << echoFrame("second") + cut << 1 << 0;
    QTest::newRow("one finishing later, then an echo") << laterFrame("second") + echoFrame("third") << 1 << 1;
    QTest::newRow("one read on a worker") << largeEchoFrame("large") << 1 << 0;
}

// The requests that came whole behind the command run after it, in order,
// with their connection gone from the start; the connection is forgotten
// once none waits, and the server goes on.
void tst_LocalServer::heldConnectionClosed()
{
    QFETCH(QByteArray, behind);
    QFETCH(int, echoes);
    QFETCH(int, laters);

    CommandClient client;
    QVERIFY(connect(client));
    QVERIFY(client.sendRaw(laterFrame("first") + behind));
    QTRY_COMPARE(LaterCommand::s_pending.size(), 1);
    const QPointer<QIODevice> served(LaterCommand::s_pending.first()->socket);
    const WorkScheduler::Gone gone = LaterCommand::s_pending.first()->context().gone;
    client.socket().abort();
    QTRY_VERIFY(gone->load());
    const bool waits = echoes + laters > 0;
    QTRY_COMPARE(served.isNull(), !waits);
    QCOMPARE(EchoCommand::s_executed, 0);

    LaterCommand::s_pending.takeFirst()->finishNow();
    for (int i = 0; i < laters; ++i) {
        QTRY_COMPARE(LaterCommand::s_pending.size(), 1);
        QVERIFY(LaterCommand::s_pending.first()->context().gone->load());
        QCOMPARE(EchoCommand::s_executed, 0);
        LaterCommand::s_pending.takeFirst()->finishNow();
    }
    QTRY_VERIFY(served.isNull());
    QCOMPARE(EchoCommand::s_goneAtStart, QVector<bool>(echoes, true).toList());
    CommandClient other;
    QVERIFY(connect(other));
    QCOMPARE(other.request(echo("other")), QStringLiteral("other"));
    QCOMPARE(EchoCommand::s_executed, echoes + 1);
}

// A closed connection's requests take turns with the other connections', as
// they would have while it was open.
void tst_LocalServer::closedConnectionTakesTurns()
{
    CommandClient closing;
    CommandClient open;
    QVERIFY(connect(closing));
    QVERIFY(connect(open));
    QByteArray frames = laterFrame("held");
    for (int i = 0; i < 2 * LocalServer::kRequestsPerTurn; ++i)
        frames += echoFrame("closed");
    QVERIFY(closing.sendRaw(frames));
    QTRY_COMPARE(LaterCommand::s_pending.size(), 1);
    QVERIFY(open.sendRaw(laterFrame("held") + echoFrame("open")));
    QTRY_COMPARE(LaterCommand::s_pending.size(), 2);
    const WorkScheduler::Gone gone = LaterCommand::s_pending.first()->context().gone;
    closing.socket().abort();
    QTRY_VERIFY(gone->load());

    // Both connections go on at once.
    LaterCommand::s_pending.takeFirst()->finishNow();
    LaterCommand::s_pending.takeFirst()->finishNow();
    const QStringList turn = QVector<QString>(LocalServer::kRequestsPerTurn, QStringLiteral("closed")).toList();
    QTRY_COMPARE(EchoCommand::s_texts, turn + QStringList{"open"} + turn);
    QCOMPARE(open.nextReply(), QStringLiteral("held"));
    QCOMPARE(open.nextReply(), QStringLiteral("open"));
}

// A request without a session of its own, run after its connection closed,
// acts under the connection's last login.
void tst_LocalServer::closedConnectionKeepsItsLogin()
{
    addBoundSession();
    CommandClient client;
    QVERIFY(connect(client));
    QVERIFY(client.sendRaw(CommandClient::requestFrame("<command::bind/>") + laterFrame("held")
                           + CommandClient::requestFrame("<command::session/>")));
    QTRY_COMPARE(LaterCommand::s_pending.size(), 1);
    const WorkScheduler::Gone gone = LaterCommand::s_pending.first()->context().gone;
    client.socket().abort();
    QTRY_VERIFY(gone->load());
    LaterCommand::s_pending.takeFirst()->finishNow();
    QTRY_COMPARE(EchoCommand::s_texts, QStringList{kBoundSession});
}

void tst_LocalServer::backupTimerSignal()
{
    QSignalSpy spy(m_server.get(), &AbstractServer::signalUpdateBackupTimer);
    CommandClient client;
    QVERIFY(connect(client));
    QCOMPARE(client.request(echo("no signal")), QStringLiteral("no signal"));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(client.request("<command::update_backup_timer/>"), QStringLiteral("timer"));
    QCOMPARE(spy.count(), 1);
}

void tst_LocalServer::peerAddressDecidesLoopbackRoots()
{
    const QString request = QStringLiteral("<command::set_root_perms text=\"done\"/>");
    CommandClient local;
    QVERIFY(connect(local));
    QCOMPARE(local.request(request), QStringLiteral("done"));

    const QStringList addresses = Utils::getLocalIpAddresses();
    if (addresses.isEmpty())
        NOTRUN_SKIP("no address but loopback on this machine");
    LogCapture capture;
    CommandClient remote;
    QVERIFY(connect(remote, QHostAddress(addresses.first())));
    QVERIFY(remote.send(request));
    QCOMPARE(remote.request(echo("probe")), QStringLiteral("probe"));
    QCOMPARE(capture.errorCount("taken only from the local machine"), 1);
}

void tst_LocalServer::beforeLoginARequestHoldsALoginsRoom_data()
{
    QTest::addColumn<bool>("fromLoopback");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("answered");
    const int bound = int(FrameBudget::kSmallFrameBytes);
    QTest::newRow("a login's size") << false << false << 1000 << true;
    QTest::newRow("past the bound") << false << false << bound << false;
    QTest::newRow("past the bound, logged in") << false << true << bound << true;
    // The administration tools' requests come without a session.
    QTest::newRow("past the bound, from the local machine") << true << false << bound << true;
}

// A connection that has not logged in holds no more of a request than a
// login needs, unless it comes from the local machine.
void tst_LocalServer::beforeLoginARequestHoldsALoginsRoom()
{
    QFETCH(bool, fromLoopback);
    QFETCH(bool, loggedIn);
    QFETCH(int, size);
    QFETCH(bool, answered);
    QHostAddress host(QHostAddress::LocalHost);
    if (!fromLoopback) {
        const QStringList addresses = Utils::getLocalIpAddresses();
        if (addresses.isEmpty())
            NOTRUN_SKIP("no address but loopback on this machine");
        host = QHostAddress(addresses.first());
    }
    LogCapture capture;
    CommandClient client;
    QVERIFY(connect(client, host));
    if (loggedIn)
        QCOMPARE(client.request("<command::bind/>"), QStringLiteral("bound"));
    QVERIFY(client.sendRaw(CommandClient::requestFrame(QStringLiteral("<command::echo text=\"big\"/>")
                                                       + QString(size, QLatin1Char(' ')))));
    if (answered) {
        QCOMPARE(client.nextReply(), QStringLiteral("big"));
    } else {
        QCOMPARE(client.repliesUntilClosed(), QStringList());
        QCOMPARE(capture.errorCount("bytes before login, connection closed"), 1);
    }
    CommandClient other;
    QVERIFY(connect(other, host));
    QCOMPARE(other.request(echo("next")), QStringLiteral("next"));
}

void tst_LocalServer::newcomerTakesThePlaceOfTheOldestSilent_data()
{
    QTest::addColumn<QByteArray>("oldestSends");
    QTest::addColumn<bool>("afterTheirGrace");
    // Of the three connections there before it.
    QTest::addColumn<int>("closed");
    QTest::newRow("the oldest goes") << QByteArray() << true << 0;
    QTest::newRow("one sending a request stays") << echoFrame("half").left(10) << true << 1;
    QTest::newRow("the newcomer waits for their grace") << QByteArray() << false << 0;
}

// Three connections without a session, all the server lets in: a newcomer
// closes the oldest that has had its grace to log in and is sending nothing,
// and waits, unread, until one has.
void tst_LocalServer::newcomerTakesThePlaceOfTheOldestSilent()
{
    QFETCH(QByteArray, oldestSends);
    QFETCH(bool, afterTheirGrace);
    QFETCH(int, closed);
    const int kGraceMs = 400;
    m_server->setMaxConnections(4);
    m_server->setLoginGraceMs(kGraceMs);
    LogCapture capture;
    QElapsedTimer sinceTheFirst;
    sinceTheFirst.start();
    std::vector<std::unique_ptr<CommandClient>> there;
    for (int i = 0; i < 3; ++i) {
        there.push_back(std::make_unique<CommandClient>());
        QVERIFY(connect(*there.back()));
    }
    if (!oldestSends.isEmpty())
        QVERIFY(there.front()->sendRaw(oldestSends));
    if (afterTheirGrace)
        QTest::qWait(kGraceMs + 100);

    CommandClient newcomer;
    QVERIFY(connect(newcomer));
    QVERIFY(newcomer.send(echo("in")));
    if (!afterTheirGrace)
        QVERIFY(newcomer.nextReply(kGraceMs / 2).isNull());
    QCOMPARE(newcomer.nextReply(), QStringLiteral("in"));
    QVERIFY(sinceTheFirst.elapsed() >= kGraceMs);
    there.at(size_t(closed))->repliesUntilClosed();
    for (int i = 0; i < 3; ++i)
        QVERIFY2(there.at(size_t(i))->isConnected() == (i != closed), QByteArray::number(i));
    QCOMPARE(capture.errorCount("a connection that has not logged in closed for a newcomer"), 1);
}

// A client whose login was refused, its answer still in the socket's buffer
// behind a long reply it has not read yet, loses the one place at once to a
// newcomer with a whole request; it then reads: everything it was answered
// comes, the refusal last, and then the close. Before, the close dropped
// what the socket still held.
void tst_LocalServer::aRefusedLoginsAnswerGoesBeforeItsPlacesClose()
{
    m_server->setMaxConnections(1);
    // However slow the machine, the answers go before the close, not at a
    // deadline.
    m_server->setLastAnswerMs(60000);
    // More than the system holds for the connection, its send buffer and
    // the client's receive buffer together.
    const int longReply = 8 * 1024 * 1024;
    NarrowClient refused(40, m_server->serverPort());
    QVERIFY(refused.send(
        CommandClient::requestFrame(QStringLiteral("<command::echo size=\"%1\"/>").arg(longReply))
        + CommandClient::requestFrame(QStringLiteral("<command::login login=\"Ivanov\" password=\"wrong\"/>"))));
    QTRY_COMPARE(RefusedLoginCommand::s_refused, 1);

    LogCapture capture;
    CommandClient newcomer;
    QVERIFY(connect(newcomer));
    QCOMPARE(newcomer.request(echo("in")), QStringLiteral("in"));
    QCOMPARE(capture.errorCount("a connection that has not logged in closed for a newcomer"), 1);

    QVERIFY2(refused.readUntilClosed(10000), "the connection was not closed");
    QStringList replies;
    QByteArray received = refused.received();
    while (received.size() >= 4) {
        const int size = qFromLittleEndian<qint32>(received.constData());
        if (received.size() < 4 + size)
            break;
        replies << QString::fromLatin1(received.mid(4, size));
        received.remove(0, 4 + size);
    }
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies.at(0).size(), longReply);
    QCOMPARE(replies.at(1), CmdCreator::informationError(1, true));
    QVERIFY(received.isEmpty());
}

// Silent connections, each from an address never used before, reopened at
// once when refused or taken, many more than the places and the list of the
// waiting hold: every address ties with a quiet host's, and only how each
// behaves tells them apart. The quiet host's login, sent as soon as it is
// connected, gets in at the first try within a client's patience, time
// after time. Before, the flood's next connection had it refused.
void tst_LocalServer::aFloodFromNewAddressesLetsALoginIn()
{
    const int kPlaces = 4;
    addBoundSession();
    m_server->setMaxConnections(kPlaces);
    m_server->setMaxWaiting(4 * kPlaces);
    const QHostAddress quiet = unusedLoopbackPeer();
    const auto timedLogin = [&] {
        CommandClient client;
        return timedBind(client, quiet, m_server->serverPort());
    };
    const qint64 alone = WaitMargin::alone(timedLogin);

    QList<qint64> underFlood;
    int reopened = 0;
    int refusedWaiting = 0;
    {
        // The flood's refusals are the server's lines, not the test's.
        LogCapture capture;
        RefillingConnections flood(m_server->serverPort(), 1000000);
        flood.open(6 * kPlaces);
        QTest::qWait(Admission::kGraceMs + 500);
        for (int attempt = 0; attempt < 3; ++attempt)
            underFlood << timedLogin();
        reopened = flood.reopened();
        refusedWaiting = capture.errorCount(QStringLiteral("command server refuses a connection: too many waiting"));
    }
    qInfo() << "a login took" << alone << "ms alone, under the flood (ms):" << underFlood << "; the flood reopened"
            << reopened << "connections";
    QVERIFY(refusedWaiting > 0);
    for (qint64 ms : underFlood)
        QVERIFY_WAIT(alone, ms, kPatienceMs);
}

// A client sends its request with its connection, yet its bytes may come a
// moment after the server has taken the connection, while whole requests
// fill the list. Before, it was ranked as having sent nothing, and the next
// arrival's whole request had it refused unread.
void tst_LocalServer::aRequestAMomentAfterItsConnectionIsAnswered()
{
    m_server->setMaxConnections(1);
    m_server->setMaxWaiting(2);
    LogCapture capture;
    // Its request holds the one place until the test ends it.
    CommandClient busy;
    QVERIFY(connectFrom(busy.socket(), loopbackPeer(1), m_server->serverPort()));
    QVERIFY(busy.sendRaw(laterFrame("busy")));
    QTRY_COMPARE(LaterCommand::s_pending.size(), 1);
    CommandClient waiting;
    QVERIFY(connectFrom(waiting.socket(), loopbackPeer(2), m_server->serverPort()));
    QVERIFY(waiting.sendRaw(echoFrame("waiting")));
    CommandClient quiet;
    QVERIFY(connectFrom(quiet.socket(), loopbackPeer(3), m_server->serverPort()));
    QTest::qWait(100);
    CommandClient next;
    QVERIFY(connectFrom(next.socket(), loopbackPeer(4), m_server->serverPort()));
    QVERIFY(next.sendRaw(echoFrame("next")));
    QTest::qWait(100);
    QVERIFY(quiet.sendRaw(echoFrame("quiet")));
    QTest::qWait(100);
    LaterCommand::s_pending.takeFirst()->finishNow();
    QCOMPARE(busy.nextReply(), QStringLiteral("busy"));
    QCOMPARE(waiting.nextReply(), QStringLiteral("waiting"));
    QCOMPARE(quiet.nextReply(), QStringLiteral("quiet"));
    QCOMPARE(next.nextReply(), QStringLiteral("next"));
    QCOMPARE(capture.errorCount(QStringLiteral("command server refuses a connection")), 0);
}

// Under a low open-files limit a flood on another channel may hold every
// descriptor peers may: a login that comes then, its request there by the
// time its connection is taken, waits for one with what waits for the one
// place, and is answered in its turn. Before, it was closed unread as too
// many open files.
void tst_LocalServer::aLoginWithNoDescriptorLeftWaitsAndIsAnswered()
{
    m_server->setMaxConnections(1);
    LogCapture capture;
    CommandClient busy;
    QVERIFY(connectFrom(busy.socket(), loopbackPeer(1), m_server->serverPort()));
    QVERIFY(busy.sendRaw(laterFrame("busy")));
    QTRY_COMPARE(LaterCommand::s_pending.size(), 1);
    const auto restore = qScopeGuard([] { OpenFiles::setOwn(0); });
    OpenFiles::setOwn(OpenFiles::limit() - OpenFiles::held());
    // Connected and sent without running this thread's events, where the
    // server takes its connections.
    CommandClient quiet;
    QTcpSocket& socket = quiet.socket();
    QVERIFY(socket.bind(loopbackPeer(2)));
    socket.connectToHost(QHostAddress::LocalHost, m_server->serverPort());
    QVERIFY(socket.waitForConnected(int(kPatienceMs)));
    socket.write(CommandClient::requestFrame(QStringLiteral("<command::login login=\"quiet\" password=\"p\"/>")));
    QVERIFY(socket.waitForBytesWritten(int(kPatienceMs)));
    QTest::qWait(200);
    OpenFiles::setOwn(0);
    LaterCommand::s_pending.takeFirst()->finishNow();
    QCOMPARE(busy.nextReply(), QStringLiteral("busy"));
    QVERIFY(!quiet.nextReply().isNull());
    QCOMPARE(RefusedLoginCommand::s_refused, 1);
    QCOMPARE(capture.errorCount(QStringLiteral("command server refuses a connection")), 0);
}

// From the local machine without a session, as the administration tools
// send theirs: a request for the one reader thread, and on another
// connection one read behind it, wait for the reader past the login wait
// (a 64 MiB request before them takes that long). They are being served:
// both are answered.
void tst_LocalServer::requestsForTheReaderOutlastTheLoginWait()
{
    const int kLoginWaitMs = 100;
    m_server->setLoginWaitMs(kLoginWaitMs);
    QCOMPARE(m_server->requestReaders()->threads(), 1);
    QSemaphore reader;
    const int busy = 0;
    m_server->requestReaders()->run(&busy, [&reader] { reader.acquire(); });
    const auto freeReader = qScopeGuard([&reader] { reader.release(); });

    CommandClient first;
    CommandClient second;
    QVERIFY(connect(first));
    QVERIFY(connect(second));
    QVERIFY(first.sendRaw(readerEchoFrame("first")));
    QVERIFY(second.sendRaw(readerEchoFrame("second")));
    QTest::qWait(3 * kLoginWaitMs);
    reader.release();
    QCOMPARE(first.nextReply(), QStringLiteral("first"));
    QCOMPARE(second.nextReply(), QStringLiteral("second"));
    QCOMPARE(EchoCommand::s_executed, 2);
    // Idle and without a session once answered, they go at the next wait.
    QVERIFY(first.repliesUntilClosed(5 * kLoginWaitMs).isEmpty());
    QVERIFY(!first.isConnected());
}

// Connections that never log in, each holding a request that names one
// user's session while it waits its turn: they are that user's, so past her
// cap a further one is refused at once (answered as refused, not run), and
// one of hers that has ended leaves room for the next. With every place a
// connection without a login may take held, another's login gets the
// refused one's place (before, every place was held by her waiting requests).
void tst_LocalServer::queuedRequestsOfOneUserHoldNoMoreThanHerCap()
{
    const int perUser = 2;
    // Hers; the login binds another user's.
    const QString session = QStringLiteral("2_2");
    addBoundSession();
    SessionUserInfo user;
    user.id = 2;
    user.clientType = 2;
    SessionRegistry::instance()->addUser(session, user);
    const auto removeSession = qScopeGuard([&] { SessionRegistry::instance()->removeUser(session); });
    // Three quarters of the places, those that have not logged in may take.
    m_server->setMaxConnections(perUser + 2);
    m_server->setMaxConnectionsPerUser(perUser);
    const auto timedLogin = [this](CommandClient& login) {
        return timedBind(login, loopbackPeer(30), m_server->serverPort());
    };
    const qint64 alone = WaitMargin::alone([&] {
        CommandClient login;
        return timedLogin(login);
    });
    const QByteArray held = CommandClient::requestFrame(
        QStringLiteral("<command::held session_id=\"%1\" text=\"done\"/>").arg(session));
    std::vector<std::unique_ptr<CommandClient>> clients;
    for (int i = 0; i <= perUser; ++i) {
        clients.push_back(std::make_unique<CommandClient>());
        QVERIFY(connectFrom(clients.back()->socket(), loopbackPeer(10 + i), m_server->serverPort()));
        QVERIFY(clients.back()->sendRaw(held));
        if (i < perUser)
            QTRY_COMPARE(LaterCommand::s_pending.size(), i + 1);
    }
    QCOMPARE(clients.back()->nextReply(), QStringLiteral("refused"));
    QCOMPARE(LaterCommand::s_pending.size(), perUser);

    // It waits out the refused one's grace first, the connection being still
    // open; held out by her waiting requests, it would wait for good.
    CommandClient login;
    QVERIFY_WAIT(alone, timedLogin(login), Admission::kGraceMs + kPatienceMs);

    LaterCommand::s_pending.first()->finishNow();
    QCOMPARE(clients.front()->nextReply(), QStringLiteral("done"));
    clients.front()->socket().abort();
    CommandClient next;
    QVERIFY(connectFrom(next.socket(), loopbackPeer(31), m_server->serverPort()));
    QVERIFY(next.sendRaw(held));
    QTRY_COMPARE(LaterCommand::s_pending.size(), perUser + 1);
}

void tst_LocalServer::requestsWithoutASessionWaitTheirPause_data()
{
    // Sent again and again, all at once.
    QTest::addColumn<QByteArray>("unit");
    // Of which the last is an echo.
    QTest::addColumn<int>("requestsPerUnit");
    // A request that proves nothing and a login come first.
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("paced");
    const QByteArray empty = CommandClient::count(0);
    QTest::newRow("echoes without a session") << echoFrame("x") << 1 << false << true;
    QTest::newRow("empty requests, an echo among them") << empty + empty + empty + echoFrame("x") << 4 << false
                                                        << true;
    QTest::newRow("requests that make no command, an echo among them")
        << CommandClient::requestFrame("<command::nothing/>") + echoFrame("x") << 2 << false << true;
    QTest::newRow("logged in after a request that proved nothing") << echoFrame("x") << 1 << true << false;
    QTest::newRow("the administration tools' requests from the local machine")
        << CommandClient::requestFrame("<command::set_root_perms text=\"x\"/>") << 1 << false << false;
}

// A connection without a session streaming requests gets no more of the
// server than a login needs: its first request at once, then one a pause;
// the server counts what it runs, not the time it takes. A login ends the
// pause (a client retrying a refused login waits a moment), and the
// administration tools are served as they send.
void tst_LocalServer::requestsWithoutASessionWaitTheirPause()
{
    QFETCH(QByteArray, unit);
    QFETCH(int, requestsPerUnit);
    QFETCH(bool, loggedIn);
    QFETCH(bool, paced);
    const int units = 100;
    m_server->setUnprovenPauseMs(LocalServer::kUnprovenPauseMs);
    CommandClient client;
    QVERIFY(connect(client));
    if (loggedIn) {
        addBoundSession();
        QVERIFY(client.sendRaw(CommandClient::requestFrame("<command::nothing/>")
                               + CommandClient::requestFrame("<command::bind/>")));
        QCOMPARE(client.nextReply(), QStringLiteral("bound"));
    }
    QElapsedTimer clock;
    clock.start();
    QVERIFY(client.sendRaw(unit.repeated(units)));
    if (!paced) {
        QTRY_COMPARE(EchoCommand::s_executed, units);
        return;
    }
    QTest::qWait(2 * LocalServer::kUnprovenPauseMs + LocalServer::kUnprovenPauseMs / 2);
    const qint64 mayRun = 1 + clock.elapsed() / LocalServer::kUnprovenPauseMs;
    qInfo("%d echoes run in %lld ms", EchoCommand::s_executed, clock.elapsed());
    QVERIFY2(EchoCommand::s_executed * requestsPerUnit <= mayRun, QByteArray::number(EchoCommand::s_executed));
    QVERIFY(client.isConnected());
}

void tst_LocalServer::closeConnections()
{
    CommandClient first;
    CommandClient second;
    QVERIFY(connect(first));
    QVERIFY(connect(second));
    QCOMPARE(first.request(echo("x")), QStringLiteral("x"));
    // A request under way is dropped with its connection.
    QVERIFY(second.sendRaw(CommandClient::count(50) + "partial"));
    m_server->close();
    m_server->closeConnections();
    QCOMPARE(first.repliesUntilClosed(), QStringList());
    QCOMPARE(second.repliesUntilClosed(), QStringList());
    QVERIFY(!first.isConnected());
    QVERIFY(!second.isConnected());
}

// The stop: an idle connection closes at once; one whose command finishes
// later gets its reply first, and what it sent behind that request is not
// run; a connection whose client has gone is not waited for. The server
// says when the last has closed.
void tst_LocalServer::finishRequestsAnswersTheOnesUnderWay()
{
    CommandClient idle;
    CommandClient working;
    CommandClient gone;
    QVERIFY(connect(idle));
    QVERIFY(connect(working));
    QVERIFY(connect(gone));
    QCOMPARE(idle.request(echo("x")), QStringLiteral("x"));
    QVERIFY(working.sendRaw(laterFrame("answered") + echoFrame("behind")));
    QVERIFY(gone.sendRaw(laterFrame("nobody")));
    QTRY_COMPARE(LaterCommand::s_pending.size(), 2);
    gone.socket().abort();
    QTRY_VERIFY(LaterCommand::s_pending.last()->context().gone->load());

    QSignalSpy answered(m_server.get(), &LocalServer::requestsAnswered);
    m_server->close();
    m_server->finishRequests();
    QCOMPARE(idle.repliesUntilClosed(), QStringList());
    QCOMPARE(m_server->connectionCount(), 1);
    QVERIFY(working.isConnected());

    LaterCommand::s_pending.first()->finishNow();
    QCOMPARE(working.repliesUntilClosed(), QStringList{"answered"});
    QCOMPARE(answered.count(), 1);
    QCOMPARE(m_server->connectionCount(), 0);
    QCOMPARE(EchoCommand::s_executed, 1);
}

NOTRUN_GUILESS_MAIN(tst_LocalServer)
#include "tst_localserver.moc"
