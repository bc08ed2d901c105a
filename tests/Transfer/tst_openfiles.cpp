// The open-files bound: what the channels admit within a limit, and
// connections refused, never served half, when the process is out of
// descriptors: accepted too near the limit, with none left for a thread, or
// not even acceptable.
#include "Transfer/abstractserver.h"
#include "Transfer/connectionthreads.h"
#include "Transfer/openfiles.h"
#include "Transfer/requestevidence.h"
#include "service/storageservercontroller.h"

#include "descriptorstaken.h"
#include "logcapture.h"
#include "peerconnections.h"
#include "testprogramdir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#include <memory>

namespace {

const char* const kRefusalLine = "refuses a connection: too many open files; peer:";
// A place with a thread of its own.
const int kPlaceDescriptors = 6;

// A channel of connection threads that end at once.
class ThreadsServer : public QTcpServer
{
public:
    ConnectionThreads threads{Admission::bounds("test server", "has not spoken", 4, 4, 10000), &RequestEvidence::ofHttp};
    int made = 0;

protected:
    void incomingConnection(qintptr socketDescriptor) override
    {
        threads.offer(socketDescriptor, [this](qintptr descriptor, std::shared_ptr<Admission::Place>) {
            ++made;
            return QThread::create([descriptor] { ::close(int(descriptor)); });
        });
    }
};

// A listener that closes what it accepts.
class ClosingServer : public AbstractServer
{
public:
    using AbstractServer::AbstractServer;

protected:
    void accepted(qintptr socketDescriptor) override { ::close(int(socketDescriptor)); }
};

struct Admitted
{
    int commandPlaces, commandWaiting, filePlaces, fileWaiting, soapPlaces, soapWaiting;
};

} // namespace

Q_DECLARE_METATYPE(Admitted)
Q_DECLARE_METATYPE(OpenFiles::Fit::Outcome)

class tst_OpenFiles : public QObject
{
    Q_OBJECT

private slots:
    void fit_data();
    void fit();
    void serviceUnitGrantsWhatTheChannelsNeed();
    void connectionWithoutDescriptorsIsRefused_data();
    void connectionWithoutDescriptorsIsRefused();
    void connectionsThatCannotBeAcceptedAreRefused();
    void aThreadStartingWithoutDescriptorsTakesAReservedWakeup();
};

void tst_OpenFiles::fit_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<Admitted>("admitted");
    QTest::addColumn<OpenFiles::Fit::Outcome>("outcome");
    // The channels below with 10 pool threads need 14 624, the server's own
    // 128 of them; the least is 440.
    QTest::newRow("room to spare") << qint64(1 << 20) << Admitted{512, 4096, 256, 4096, 32, 4096}
                                   << OpenFiles::Fit::Whole;
    QTest::newRow("exactly") << qint64(14624) << Admitted{512, 4096, 256, 4096, 32, 4096} << OpenFiles::Fit::Whole;
    QTest::newRow("one short: a waiting place each")
        << qint64(14623) << Admitted{512, 4095, 256, 4095, 32, 4095} << OpenFiles::Fit::Lowered;
    QTest::newRow("waiting lowered alike, places kept")
        << qint64(4096) << Admitted{512, 586, 256, 586, 32, 586} << OpenFiles::Fit::Lowered;
    QTest::newRow("a system's default: places by what they take above their least, waiting at its least")
        << qint64(1024) << Admitted{172, 32, 92, 32, 15, 32} << OpenFiles::Fit::Lowered;
    QTest::newRow("512: a dozen clients and more") << qint64(512) << Admitted{49, 32, 32, 32, 8, 32}
                                                   << OpenFiles::Fit::Lowered;
    QTest::newRow("the least") << qint64(440) << Admitted{32, 32, 24, 32, 8, 32} << OpenFiles::Fit::Lowered;
    // Lowered while the server runs: what is open must still fit.
    QTest::newRow("below the least") << qint64(439) << Admitted{31, 31, 23, 31, 7, 31} << OpenFiles::Fit::TooLow;
    QTest::newRow("far below the least") << qint64(256) << Admitted{13, 13, 9, 13, 3, 13} << OpenFiles::Fit::TooLow;
    QTest::newRow("below the server's own") << qint64(100) << Admitted{0, 0, 0, 0, 0, 0} << OpenFiles::Fit::TooLow;
}

void tst_OpenFiles::fit()
{
    QFETCH(qint64, limit);
    QFETCH(Admitted, admitted);
    QFETCH(OpenFiles::Fit::Outcome, outcome);
    const int workers = 10;
    const std::vector<OpenFiles::Channel> set{
        {"command server", 512, 4096, OpenFiles::kCommandPlace, OpenFiles::kLeastCommandPlaces},
        {"file server", 256, 4096, OpenFiles::kFilePlace, OpenFiles::kLeastFilePlaces},
        {"SOAP server", 32, 4096, OpenFiles::kSoapPlace, OpenFiles::kLeastSoapPlaces}};
    QCOMPARE(OpenFiles::needed(set, workers), qint64(14624));
    QCOMPARE(OpenFiles::least(set, workers), qint64(440));

    const OpenFiles::Fit fit = OpenFiles::fit(set, workers, limit);
    QCOMPARE(fit.outcome, outcome);
    QCOMPARE(int(fit.channels.size()), 3);
    const std::vector<OpenFiles::Channel>& is = fit.channels;
    QCOMPARE(QList<int>({is[0].places, is[0].waiting, is[1].places, is[1].waiting, is[2].places, is[2].waiting}),
             QList<int>({admitted.commandPlaces, admitted.commandWaiting, admitted.filePlaces, admitted.fileWaiting,
                         admitted.soapPlaces, admitted.soapWaiting}));
    QVERIFY(OpenFiles::needed(fit.channels, workers) <= qMax(limit, OpenFiles::own(workers)));
}

// As set by default, on this machine, the channels fit whole in the limit
// the service's unit sets.
void tst_OpenFiles::serviceUnitGrantsWhatTheChannelsNeed()
{
    TestProgramDir dir;
    QFile unit(QStringLiteral(ZIM_SERVICE_UNIT));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch granted =
        QRegularExpression(QStringLiteral("^LimitNOFILE=(\\d+)$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(unit.readAll()));
    QVERIFY2(granted.hasMatch(), "the unit sets no LimitNOFILE");
    const qint64 needed =
        OpenFiles::needed(StorageServerController::channelsAsSet(), StorageServerController::workerThreads());
    QVERIFY2(needed <= granted.captured(1).toLongLong(), qPrintable(QString::number(needed)));
}

void tst_OpenFiles::connectionWithoutDescriptorsIsRefused_data()
{
    // What peers may hold: the limit less the server's own.
    QTest::addColumn<int>("room");
    QTest::addColumn<bool>("refused");
    QTest::newRow("room for its place") << 2 * kPlaceDescriptors << false;
    QTest::newRow("no room to wait") << 0 << true;
    // Room for its socket while it waits, not for its thread.
    QTest::newRow("no room for its thread") << kPlaceDescriptors - 1 << true;
}

// Past what peers may hold, the server's own threads would find no
// descriptor, and a thread whose event loop cannot be made ends the
// process: the connection is closed with a line for its address instead,
// and no thread is made. Every descriptor a place holds is given back.
void tst_OpenFiles::connectionWithoutDescriptorsIsRefused()
{
    QFETCH(int, room);
    QFETCH(bool, refused);
    ThreadsServer server;
    server.threads.setDescriptorsPerPlace(kPlaceDescriptors);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    const QHostAddress peer = unusedLoopbackPeer();
    QVERIFY(client.bind(peer));
    LogCapture capture;
    const qint64 heldBefore = OpenFiles::held();
    OpenFiles::setOwn(OpenFiles::limit() - heldBefore - room);
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_VERIFY_WITH_TIMEOUT(server.made > 0 || capture.errorCount(kRefusalLine) > 0, 5000);
    OpenFiles::setOwn(0);
    QCOMPARE(server.made, refused ? 0 : 1);
    QCOMPARE(capture.errorCount(QStringLiteral("test server %1 \"%2\"").arg(kRefusalLine, peer.toString())),
             refused ? 1 : 0);
    // Refused or served, the connection ends, and what it held is given back.
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(OpenFiles::held(), heldBefore, 5000);
}

// Out of descriptors, a listener cannot accept at all: the connections in
// its queue are refused (their clients hear so at once, with a line for
// each address), and it accepts again once descriptors are free.
void tst_OpenFiles::connectionsThatCannotBeAcceptedAreRefused()
{
    OpenFiles::keepSpare();
    ClosingServer server(nullptr, "test server");
    QVERIFY(server.listen(QHostAddress::LocalHost));
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    QList<QHostAddress> peers;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        peers << unusedLoopbackPeer();
        QVERIFY(clients.back()->bind(peers.back()));
    }
    LogCapture capture;
    {
        DescriptorsTaken taken;
        for (const auto& client : clients)
            client->connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(clients.cbegin(), clients.cend(),
                                             [](const auto& client) {
                                                 return client->state() == QAbstractSocket::UnconnectedState;
                                             }),
                                 5000);
    }
    for (const QHostAddress& peer : qAsConst(peers))
        QCOMPARE(capture.errorCount(QStringLiteral("test server %1 \"%2\"").arg(kRefusalLine, peer.toString())), 1);
    QVERIFY(!server.hasPendingConnections());

    QTcpSocket later;
    later.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(later.waitForConnected(5000));
    QVERIFY(server.waitForNewConnection(5000));
}

// A limit lowered below what is open leaves no descriptor for a thread that
// is starting: its event loop takes its wake-up from the reserve and the
// thread runs, where before the process ended.
void tst_OpenFiles::aThreadStartingWithoutDescriptorsTakesAReservedWakeup()
{
    OpenFiles::keepWakeups();
    OpenFiles::wakeupsTaken();
    QThread thread;
    QSignalSpy started(&thread, &QThread::started);
    {
        DescriptorsTaken taken;
        thread.start();
        QVERIFY(started.wait(5000));
    }
    thread.quit();
    QVERIFY(thread.wait(5000));
    QCOMPARE(OpenFiles::wakeupsTaken(), 1);
    OpenFiles::keepWakeups();
}

QTEST_GUILESS_MAIN(tst_OpenFiles)
#include "tst_openfiles.moc"
