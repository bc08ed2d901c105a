// The budget of unread replies that the command and file channels share: who
// loses connections when a reply, or a listing being built, needs room, and
// the two servers in-process with clients that ask and never read, beside one
// that reads slowly.
#include "Commands/DocCommands/getfolderdatacommand.h"
#include "Transfer/abstractfiletransfercommand.h"
#include "Transfer/localserver.h"
#include "Transfer/replybudget.h"
#include "cachedstorage.h"
#include "records/rightsmask.h"
#include "commandclient.h"
#include "filechannelfixture.h"
#include "fileclient.h"
#include "logcapture.h"
#include "narrowclient.h"
#include "testprogramdir.h"

#include <QtEndian>
#include <QtTest>

#include <memory>
#include <thread>
#include <vector>

#include <sys/socket.h>

namespace {

// Replies "count" times (once when absent) with "size" characters, and then
// once with each of "more" (sizes joined by ";"); each reply's characters
// are the next letter from 'x' on.
class SizedRepliesCommand : public Command
{
    Q_OBJECT

public:
    explicit SizedRepliesCommand(const QDomElement& request)
    {
        const int count = request.attribute(QStringLiteral("count"), QStringLiteral("1")).toInt();
        for (int i = 0; i < count; ++i)
            m_sizes << request.attribute(QStringLiteral("size")).toInt();
        for (const QString& size : request.attribute(QStringLiteral("more")).split(';', Qt::SkipEmptyParts))
            m_sizes << size.toInt();
    }
    void execute() override
    {
        for (int i = 0; i < m_sizes.size(); ++i)
            emit signalSendCmd(socket, QString(m_sizes.at(i), QChar('x' + i)));
    }

private:
    QList<int> m_sizes;
};

QString sized(int size, int count = 1)
{
    return QStringLiteral("<command::sized size=\"%1\" count=\"%2\"/>").arg(size).arg(count);
}

// Shares with what each holds and whose each is ("u<id>": a user's, "a<n>":
// that of 127.0.0.<n> without a session; each from an address of its own
// otherwise), and which of them were told to close.
struct Shares
{
    Shares(ReplyBudget& budget, const QList<qint64>& held, const QStringList& owners)
    {
        for (int i = 0; i < held.size(); ++i) {
            const QString owner = owners.at(i);
            const int address = owner.startsWith('a') ? owner.mid(1).toInt() : 100 + i;
            shares.push_back(budget.share(QHostAddress(QStringLiteral("127.0.0.%1").arg(address)),
                                          [this, i] { told << i; }));
            if (owner.startsWith('u'))
                shares.back()->chargeTo(owner.mid(1).toLongLong());
            shares.back()->hold(held.at(i));
        }
    }
    ReplyBudget::Share& at(int i) { return *shares.at(size_t(i)); }

    std::vector<std::unique_ptr<ReplyBudget::Share>> shares;
    QList<int> told;
};

// The server's own connections get a small kernel send buffer, so that a
// client which reads nothing leaves its replies with the server after a few
// kilobytes rather than megabytes.
void keepRepliesInServer(QTcpServer& server)
{
    const int small = 4096;
    QVERIFY(::setsockopt(int(server.socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)) == 0);
}

// A folder at the top that everybody reads, with documents of ids first
// and on.
QStringList folderRows(qint64 folder, qint64 first, int documents)
{
    return {QStringLiteral("INSERT INTO documents (id, parent_id, type, name, owner, date, parent_perm, status) "
                           "VALUES (%1, -1, 0, 'folder %1', 0, '20240311094500', 1, 0)")
                .arg(folder),
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
                           "INSERT INTO documents (id, parent_id, type, name, owner, date, parent_perm, status) "
                           "SELECT i, %3, 1, 'document ' || i, 0, '20240311094500', 1, 0 FROM n")
                .arg(first)
                .arg(first + documents - 1)
                .arg(folder)};
}

QString folderRequest(const QString& session, qint64 folder)
{
    return QStringLiteral("<command::get_folder_data session_id=\"%1\" id=\"%2\" path=\"\"/>").arg(session).arg(folder);
}

// How many whole reply frames of the command channel the bytes hold.
int wholeReplies(const QByteArray& stream)
{
    int replies = 0;
    for (int at = 0; stream.size() - at >= 4;) {
        const qint32 size = qFromLittleEndian<qint32>(stream.constData() + at);
        if (stream.size() - at - 4 < size)
            break;
        at += 4 + size;
        ++replies;
    }
    return replies;
}

} // namespace

class tst_ReplyBudget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void roomIsMadeFromTheLargest_data();
    void roomIsMadeFromTheLargest();
    void closedShareTakesNothing();
    void roomCountsWhatIsBuilt();
    void sharesFromManyThreadsAddUp();
    void bothChannelsStayWithinTheBudget();
    void largeFileAnswersComeWholeAndInOrder();
    void steadyReaderKeepsHisConnection();

private:
    CachedStorage m_storage;
};

void tst_ReplyBudget::initTestCase()
{
    QVERIFY(m_storage.start());
}

void tst_ReplyBudget::cleanupTestCase()
{
    m_storage.stop();
}

void tst_ReplyBudget::roomIsMadeFromTheLargest_data()
{
    QTest::addColumn<QList<qint64>>("held");
    QTest::addColumn<QStringList>("owners");
    QTest::addColumn<int>("taker");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QList<int>>("closed");
    QTest::addColumn<qint64>("used");
    // The limit is 100 throughout.
    const QStringList apart{"a1", "a2", "a3"};
    QTest::newRow("fits") << QList<qint64>{10, 0, 0} << apart << 1 << qint64(50) << true << QList<int>{}
                          << qint64(60);
    QTest::newRow("exactly fills") << QList<qint64>{60, 0, 0} << apart << 1 << qint64(40) << true << QList<int>{}
                                   << qint64(100);
    QTest::newRow("the largest other goes") << QList<qint64>{60, 30, 0} << apart << 2 << qint64(20) << true
                                            << QList<int>{0} << qint64(50);
    QTest::newRow("as many as it takes, largest first")
        << QList<qint64>{40, 30, 20} << apart << 2 << qint64(70) << true << QList<int>{0, 1} << qint64(90);
    QTest::newRow("the taker holds the most") << QList<qint64>{10, 80, 0} << apart << 1 << qint64(20) << false
                                              << QList<int>{1} << qint64(10);
    QTest::newRow("others first, then the taker")
        << QList<qint64>{50, 30, 0} << apart << 1 << qint64(90) << false << QList<int>{0, 1} << qint64(0);
    QTest::newRow("alone over the limit") << QList<qint64>{0, 0, 0} << apart << 0 << qint64(150) << true
                                          << QList<int>{} << qint64(150);
    QTest::newRow("the user with the most in all, over addresses, not the largest connection")
        << QList<qint64>{50, 30, 30, 0} << QStringList{"u1", "u2", "u2", "u3"} << 3 << qint64(20) << true
        << QList<int>{1} << qint64(100);
    QTest::newRow("an address without a session counts its connections together")
        << QList<qint64>{50, 30, 30, 0} << QStringList{"u1", "a2", "a2", "a3"} << 3 << qint64(20) << true
        << QList<int>{1} << qint64(100);
    QTest::newRow("a user and an address apart")
        << QList<qint64>{50, 30, 30, 0} << QStringList{"u1", "a2", "u2", "a3"} << 3 << qint64(20) << true
        << QList<int>{0} << qint64(80);
    QTest::newRow("the taker's user holds the most: its largest other goes")
        << QList<qint64>{40, 50, 0} << QStringList{"u1", "u2", "u2"} << 2 << qint64(30) << true << QList<int>{1}
        << qint64(70);
    QTest::newRow("the taker's user holds the most, the taker its largest")
        << QList<qint64>{40, 10, 50} << QStringList{"u1", "u2", "u2"} << 2 << qint64(30) << false << QList<int>{2}
        << qint64(50);
    QTest::newRow("on a tie the taker's user keeps its connections")
        << QList<qint64>{40, 40, 0} << QStringList{"u1", "u2", "u2"} << 2 << qint64(30) << true << QList<int>{0}
        << qint64(70);
}

// The user (or the address without a session) that has left the most unread
// loses connections, its largest first; the taker is told by the answer,
// the others through their close.
void tst_ReplyBudget::roomIsMadeFromTheLargest()
{
    QFETCH(QList<qint64>, held);
    QFETCH(QStringList, owners);
    QFETCH(int, taker);
    QFETCH(qint64, bytes);
    QFETCH(bool, taken);
    QFETCH(QList<int>, closed);
    QFETCH(qint64, used);
    const auto budget = std::make_shared<ReplyBudget>(100);
    Shares shares(*budget, held, owners);
    QCOMPARE(shares.at(taker).take(bytes), taken);
    QCOMPARE(budget->used(), used);
    QList<int> told = shares.told;
    if (!taken)
        told << taker;
    QCOMPARE(told, closed);
    for (int i = 0; i < held.size(); ++i)
        QCOMPARE(shares.at(i).isClosed(), closed.contains(i));
}

// A share that lost its connection counts nothing more, and what a share
// holds is given back when it goes.
void tst_ReplyBudget::closedShareTakesNothing()
{
    const auto budget = std::make_shared<ReplyBudget>(100);
    Shares shares(*budget, {70, 20}, {"a1", "a2"});
    QVERIFY(shares.at(1).take(50));
    QCOMPARE(shares.told, QList<int>{0});
    QVERIFY(!shares.at(0).take(1));
    shares.at(0).hold(500);
    QCOMPARE(budget->used(), 70);
    shares.shares.at(1).reset();
    QCOMPARE(budget->used(), 0);
}

// What work builds for a connection counts toward its user like the replies
// it holds, until the work gives it back; room for it is made the same way,
// and a connection closed for room gets nothing more built. The work may
// end after its connection: what it holds stays counted until it does.
void tst_ReplyBudget::roomCountsWhatIsBuilt()
{
    const auto budget = std::make_shared<ReplyBudget>(100);
    Shares shares(*budget, {30, 0, 0}, {"a1", "a2", "a3"});
    const std::shared_ptr<ReplyRoom> building = shares.at(1).room();
    building->chargeTo(7);
    QVERIFY(building->take(40));
    building->giveBack(5);
    QCOMPARE(budget->used(), 65);

    // User 7 holds more than the address of share 0: a room's take closes
    // the one that holds the most.
    const std::shared_ptr<ReplyRoom> other = shares.at(0).room();
    QVERIFY(other->take(50));
    QCOMPARE(shares.told, QList<int>{1});
    QCOMPARE(budget->used(), 80);
    building->giveBack(35);
    QVERIFY(!building->take(1));
    QCOMPARE(budget->used(), 80);

    // Now the room's own connection holds the most: it is told to close,
    // and the work gets no room.
    const std::shared_ptr<ReplyRoom> third = shares.at(2).room();
    QVERIFY(!other->take(40));
    QCOMPARE(shares.told, (QList<int>{1, 0}));
    QCOMPARE(budget->used(), 0);

    // Outliving its connection, the room's bytes count until given back;
    // nothing more is taken for it, and nothing is left to close.
    QVERIFY(third->take(20));
    shares.shares.at(2).reset();
    QCOMPARE(budget->used(), 20);
    QVERIFY(!third->take(1));
    third->giveBack(20);
    QCOMPARE(budget->used(), 0);
    QCOMPARE(shares.told, (QList<int>{1, 0}));
}

void tst_ReplyBudget::sharesFromManyThreadsAddUp()
{
    const auto budget = std::make_shared<ReplyBudget>(1024 * 1024);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&budget, t] {
            const std::unique_ptr<ReplyBudget::Share> share = budget->share(QHostAddress::LocalHost, [] {});
            share->chargeTo(t % 3);
            const std::shared_ptr<ReplyRoom> room = share->room();
            for (int i = 0; i < 2000; ++i) {
                if (share->take(100))
                    share->hold(i % 7);
                if (room->take(50))
                    room->giveBack(50);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(budget->used(), 0);
}

// Clients that ask for replies on both channels and never read them: the
// replies the two servers hold together stay within the one budget, the
// ones that left the most unread lose their connections, and a client that
// reads is answered on either channel.
void tst_ReplyBudget::bothChannelsStayWithinTheBudget()
{
    const qint64 limit = 4 * 1024 * 1024;
    const int replySize = 512 * 1024;
    // More than the network takes from the server for a client that reads
    // nothing.
    const int repliesEach = 24;
    TestProgramDir dir;
    LogCapture capture;
    CmdParser parser({new TestCommandFactory(QStringLiteral("command::sized"),
                                             [](const QDomElement& request) { return new SizedRepliesCommand(request); })},
                     {});
    LocalServer commands;
    commands.setParser(&parser);
    commands.setReplyBudget(limit);
    QVERIFY(commands.start(0));
    TestFileServer files(&parser);
    files.server.setReplyBudget(commands.replyBudget());
    const std::shared_ptr<ReplyBudget> budget = commands.replyBudget();

    qint64 mostUsed = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { mostUsed = qMax(mostUsed, budget->used()); });
    sampler.start(1);

    std::vector<std::unique_ptr<CommandClient>> commandSleepers;
    std::vector<std::unique_ptr<FileClient>> fileSleepers;
    for (int i = 0; i < 3; ++i) {
        commandSleepers.push_back(std::make_unique<CommandClient>());
        CommandClient& sleeper = *commandSleepers.back();
        sleeper.socket().setReadBufferSize(4096);
        QVERIFY(sleeper.connectTo(commands.serverPort()));
        QByteArray requests;
        for (int r = 0; r < repliesEach; ++r)
            requests += CommandClient::requestFrame(sized(replySize));
        QVERIFY(sleeper.sendRaw(requests));

        fileSleepers.push_back(std::make_unique<FileClient>());
        FileClient& fileSleeper = *fileSleepers.back();
        fileSleeper.socket().setReadBufferSize(4096);
        QVERIFY(fileSleeper.connectTo(files.port()));
        QVERIFY(fileSleeper.sendRaw(FileClient::textFrame(sized(replySize, repliesEach))));
    }
    QTRY_VERIFY(capture.errorCount("replies waiting over their budget") >= 2);

    CommandClient reader;
    QVERIFY(reader.connectTo(commands.serverPort()));
    QCOMPARE(reader.request(sized(10)), QString(10, QLatin1Char('x')));
    FileClient fileReader;
    QVERIFY(fileReader.connectTo(files.port()));
    QVERIFY(fileReader.sendRaw(FileClient::textFrame(sized(10))));
    QCOMPARE(fileReader.nextAnswer().text(), QString(10, QLatin1Char('x')));

    qInfo("at most %lld bytes of unread replies held, of %lld", mostUsed, limit);
    QVERIFY2(mostUsed <= limit, QByteArray::number(mostUsed));
}


// A text answer of several pieces, and the small one behind it, come whole
// and in their order on the file channel.
void tst_ReplyBudget::largeFileAnswersComeWholeAndInOrder()
{
    TestProgramDir dir;
    CmdParser parser({new TestCommandFactory(QStringLiteral("command::sized"),
                                             [](const QDomElement& request) { return new SizedRepliesCommand(request); })},
                     {});
    TestFileServer files(&parser);
    const int large = 2 * AbstractFileTransferCommand::kAnswerPieceBytes + 3;
    FileClient client;
    QVERIFY(client.connectTo(files.port()));
    QVERIFY(client.sendRaw(FileClient::textFrame(
        QStringLiteral("<command::sized size=\"%1\" more=\"10;%1\"/>").arg(large))));
    QCOMPARE(client.nextAnswer().text(), QString(large, 'x'));
    QCOMPARE(client.nextAnswer().text(), QString(10, 'y'));
    QCOMPARE(client.nextAnswer().text(), QString(large, 'z'));
}

// One user reads his large listing slowly but steadily; meanwhile another,
// from four addresses and over both channels, asks for many small listings
// and reads none, more than the budget holds. Each of the other's
// connections holds less than the reader's, but the other holds the most in
// all: those are closed, and the reader gets his listing whole.
void tst_ReplyBudget::steadyReaderKeepsHisConnection()
{
    const qint64 readersFolder = 1;
    const qint64 floodersFolder = 2;
    QStringList fixture{"REPLACE INTO doc_permissions VALUES (-1, -1, 3)"};
    fixture << folderRows(readersFolder, 1000, 600) << folderRows(floodersFolder, 2000, 100);
    QVERIFY(m_storage.reset(fixture));
    const QString reader = QStringLiteral("101_7");
    const QString flooder = QStringLiteral("101_8");
    SessionRegistry* sessions = SessionRegistry::instance();
    sessions->setServerState(SessionRegistry::StateRunning);
    for (const QString& session : {reader, flooder}) {
        SessionUserInfo user;
        user.id = session.section('_', 1).toLongLong();
        user.rightsMask = RightsMask::emptyMask();
        QCOMPARE(sessions->addUser(session, user), 0);
    }

    TestProgramDir dir;
    LogCapture capture;
    CmdParser parser({new GetFolderDataCmdFactory}, {});
    LocalServer commands;
    commands.setParser(&parser);
    const qint64 limit = 2 * 1024 * 1024;
    commands.setReplyBudget(limit);
    QVERIFY(commands.start(0));
    keepRepliesInServer(commands);
    TestFileServer files(&parser);
    files.server.setReplyBudget(commands.replyBudget());
    keepRepliesInServer(files.server);

    NarrowClient readersClient(1, commands.serverPort());
    QVERIFY(readersClient.send(CommandClient::requestFrame(folderRequest(reader, readersFolder))));
    QTRY_VERIFY(readersClient.readSome(1) && !readersClient.received().isEmpty());
    // Two kilobytes each 10 ms: half a megabyte takes seconds.
    QTimer reading;
    bool readerConnected = true;
    QObject::connect(&reading, &QTimer::timeout,
                     [&] { readerConnected = readerConnected && readersClient.readSome(2048); });
    reading.start(10);

    std::vector<std::unique_ptr<NarrowClient>> floodersClients;
    const QByteArray twoListings = CommandClient::requestFrame(folderRequest(flooder, floodersFolder)).repeated(2);
    for (int i = 0; i < 12; ++i) {
        const int address = 2 + i % 4;
        floodersClients.push_back(std::make_unique<NarrowClient>(address, commands.serverPort()));
        QVERIFY(floodersClients.back()->send(twoListings));
        floodersClients.push_back(std::make_unique<NarrowClient>(address, files.port()));
        QVERIFY(floodersClients.back()->send(FileClient::textFrame(folderRequest(flooder, floodersFolder))));
    }

    QTRY_VERIFY_WITH_TIMEOUT(capture.errorCount("replies waiting over their budget") > 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!readerConnected || wholeReplies(readersClient.received()) == 1, 30000);
    QVERIFY2(readerConnected, "the reader's connection was closed");
    QCOMPARE(readersClient.received().count("<item_info "), 600);

    for (const QString& session : {reader, flooder})
        sessions->removeUser(session);
}

QTEST_GUILESS_MAIN(tst_ReplyBudget)
#include "tst_replybudget.moc"
