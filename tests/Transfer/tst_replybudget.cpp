// The budget of unread replies that the command and file channels share: who
// loses the connection when a reply needs room, and the two servers
// in-process with clients that ask and never read.
#include "Transfer/localserver.h"
#include "Transfer/replybudget.h"
#include "commandclient.h"
#include "filechannelfixture.h"
#include "fileclient.h"
#include "logcapture.h"
#include "testprogramdir.h"

#include <QtTest>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Replies "count" times (once when absent) with "size" characters.
class SizedRepliesCommand : public Command
{
    Q_OBJECT

public:
    explicit SizedRepliesCommand(const QDomElement& request)
        : m_size(request.attribute(QStringLiteral("size")).toInt())
        , m_count(request.attribute(QStringLiteral("count"), QStringLiteral("1")).toInt())
    {
    }
    void execute() override
    {
        for (int i = 0; i < m_count; ++i)
            emit signalSendCmd(socket, QString(m_size, QLatin1Char('x')));
    }

private:
    int m_size;
    int m_count;
};

QString sized(int size, int count = 1)
{
    return QStringLiteral("<command::sized size=\"%1\" count=\"%2\"/>").arg(size).arg(count);
}

// Shares with what each holds, and which of them asks for room.
struct Shares
{
    explicit Shares(ReplyBudget& budget, const QList<qint64>& held)
    {
        for (int i = 0; i < held.size(); ++i) {
            shares.push_back(budget.share([this, i] { told << i; }));
            shares.back()->hold(held.at(i));
        }
    }
    std::vector<std::unique_ptr<ReplyBudget::Share>> shares;
    QList<int> told;
};

} // namespace

class tst_ReplyBudget : public QObject
{
    Q_OBJECT

private slots:
    void roomIsMadeFromTheLargest_data();
    void roomIsMadeFromTheLargest();
    void closedShareTakesNothing();
    void sharesFromManyThreadsAddUp();
    void bothChannelsStayWithinTheBudget();
};

void tst_ReplyBudget::roomIsMadeFromTheLargest_data()
{
    QTest::addColumn<QList<qint64>>("held");
    QTest::addColumn<int>("taker");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QList<int>>("closed");
    QTest::addColumn<qint64>("used");
    // The limit is 100 throughout.
    QTest::newRow("fits") << QList<qint64>{10, 0, 0} << 1 << qint64(50) << true << QList<int>{} << qint64(60);
    QTest::newRow("exactly fills") << QList<qint64>{60, 0, 0} << 1 << qint64(40) << true << QList<int>{}
                                   << qint64(100);
    QTest::newRow("the largest other goes") << QList<qint64>{60, 30, 0} << 2 << qint64(20) << true
                                            << QList<int>{0} << qint64(50);
    QTest::newRow("as many as it takes, largest first")
        << QList<qint64>{40, 30, 20} << 2 << qint64(70) << true << QList<int>{0, 1} << qint64(90);
    QTest::newRow("the taker holds the most") << QList<qint64>{10, 80, 0} << 1 << qint64(20) << false
                                              << QList<int>{1} << qint64(10);
    QTest::newRow("others first, then the taker")
        << QList<qint64>{50, 30, 0} << 1 << qint64(90) << false << QList<int>{0, 1} << qint64(0);
    QTest::newRow("alone over the limit") << QList<qint64>{0, 0, 0} << 0 << qint64(150) << true << QList<int>{}
                                          << qint64(150);
}

// The connection that has left the most unread goes first; the taker is
// told by the answer, the others through their close.
void tst_ReplyBudget::roomIsMadeFromTheLargest()
{
    QFETCH(QList<qint64>, held);
    QFETCH(int, taker);
    QFETCH(qint64, bytes);
    QFETCH(bool, taken);
    QFETCH(QList<int>, closed);
    QFETCH(qint64, used);
    ReplyBudget budget(100);
    Shares shares(budget, held);
    QCOMPARE(shares.shares.at(size_t(taker))->take(bytes), taken);
    QCOMPARE(budget.used(), used);
    QList<int> told = shares.told;
    if (!taken)
        told << taker;
    QCOMPARE(told, closed);
    for (int i = 0; i < held.size(); ++i)
        QCOMPARE(shares.shares.at(size_t(i))->isClosed(), closed.contains(i));
}

// A share that lost its connection counts nothing more, and what a share
// holds is given back when it goes.
void tst_ReplyBudget::closedShareTakesNothing()
{
    ReplyBudget budget(100);
    Shares shares(budget, {70, 20});
    QVERIFY(shares.shares.at(1)->take(50));
    QCOMPARE(shares.told, QList<int>{0});
    QVERIFY(!shares.shares.at(0)->take(1));
    shares.shares.at(0)->hold(500);
    QCOMPARE(budget.used(), 70);
    shares.shares.at(1).reset();
    QCOMPARE(budget.used(), 0);
}

void tst_ReplyBudget::sharesFromManyThreadsAddUp()
{
    ReplyBudget budget(1024 * 1024);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&budget] {
            const std::unique_ptr<ReplyBudget::Share> share = budget.share([] {});
            for (int i = 0; i < 2000; ++i) {
                if (share->take(100))
                    share->hold(i % 7);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(budget.used(), 0);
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

QTEST_GUILESS_MAIN(tst_ReplyBudget)
#include "tst_replybudget.moc"
