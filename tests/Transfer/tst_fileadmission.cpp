// Who holds a place on the in-process file server: only a transfer whose
// opening frame names a live session is proven, each user holds at most his
// share, busy work included, a transfer that moves nothing yields its place
// to a newcomer while one that moves steadily keeps it, and an account
// holding more than a client's few gives up the one it moves least.
#include "SQL/sqlcommandthread.h"
#include "filechanneldata.h"
#include "filechannelfixture.h"
#include "fileclient.h"
#include "logcapture.h"
#include "peerconnections.h"
#include "sqlqueuegate.h"
#include "waitmargin.h"
#include "zimpath.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

using Data = FileChannelData;

// What a client waits for at most before it counts the server as gone: how
// much longer than alone another user's download may take beside the work
// that holds the places. A place kept from him would make him wait for its
// holder (a deadline of minutes, or for good) or refuse him.
const int kAnsweredWithinMs = 3000;
const int kPlaces = 4;
const int kPerUser = 2;

QByteArray isAlive(const QString& session)
{
    return FileClient::textFrame(session.isEmpty()
                                     ? QStringLiteral("<command::is_alive/>")
                                     : QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(session));
}

// A download of another user from another address, answered with its
// header; false when no header came in time.
bool downloadAnswered(quint16 port, FileClient& client)
{
    return connectFrom(client.socket(), loopbackPeer(9), port)
           && client.sendRaw(FileClient::downloadFrame(Data::Document, 1, openSession(Data::Checker)))
           && client.nextAnswer().code == FileClient::Header;
}

// downloadAnswered on client, timed; -1 when no header came.
qint64 timedDownload(quint16 port, FileClient& client)
{
    return WaitMargin::timed([&] { return downloadAnswered(port, client); });
}

// The same download on a server that is not full, the slowest of a few,
// each once the server has seen the one before end: until then its
// connection counts for the user's cap.
qint64 downloadAlone(TestFileServer& server)
{
    return WaitMargin::alone([&server] {
        if (!QTest::qWaitFor([&server] { return server.server.connectionCount() == 0; }, 5000))
            return qint64(-1);
        FileClient client;
        return timedDownload(server.port(), client);
    });
}

// One document downloaded again and again on one connection, each chunk
// asked for as soon as the one before has come, the next download a tenth
// of a second after the last: driven by the event loop while the test
// waits, its transfer moves all the time.
class RepeatedDownload
{
public:
    RepeatedDownload(quint16 port, const QByteArray& request)
        : m_request(request)
    {
        QObject::connect(&m_socket, &QIODevice::readyRead, [this] { read(); });
        QObject::connect(&m_socket, &QAbstractSocket::connected, [this] { m_socket.write(m_request); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    int finished() const { return m_finished; }

private:
    void read()
    {
        m_received += m_socket.readAll();
        while (m_left == 0 && m_received.size() >= 4) {
            qint32 count = 0;
            QDataStream(m_received) >> count;
            if (m_received.size() < 4 + count)
                return;
            FileClient::Answer header;
            header.received = true;
            QDataStream(m_received.mid(4, 2)) >> header.code;
            header.payload = m_received.mid(6, count - 2);
            m_received.remove(0, 4 + count);
            if (header.code != FileClient::Header) {
                m_socket.abort();
                return;
            }
            m_left = header.fileSize();
            askChunk();
        }
        if (m_left == 0)
            return;
        const qint64 taken = qMin<qint64>(m_left, m_received.size());
        m_received.remove(0, int(taken));
        m_left -= taken;
        m_chunkLeft -= taken;
        if (m_left == 0) {
            ++m_finished;
            QTimer::singleShot(100, &m_socket, [this] { m_socket.write(m_request); });
        } else if (m_chunkLeft == 0) {
            askChunk();
        }
    }
    void askChunk()
    {
        m_chunkLeft = qMin(FileClient::kChunk, m_left);
        m_socket.write(FileClient::frame(FileClient::Ready));
    }

    QTcpSocket m_socket;
    QByteArray m_request;
    QByteArray m_received;
    // Of the download under way, and of its chunk under way.
    qint64 m_left = 0;
    qint64 m_chunkLeft = 0;
    int m_finished = 0;
};

// A text request whose command finishes when the test says, on its
// connection's thread: busy until then. Answers "done".
class HeldCommand : public Command
{
    Q_OBJECT

public:
    void execute() override
    {
        finishLater();
        QMutexLocker locker(&s_mutex);
        s_held << this;
    }
    static int count()
    {
        QMutexLocker locker(&s_mutex);
        return s_held.size();
    }
    static void finishAll()
    {
        QMutexLocker locker(&s_mutex);
        for (HeldCommand* held : qAsConst(s_held))
            QMetaObject::invokeMethod(held, &HeldCommand::finishNow, Qt::QueuedConnection);
        s_held.clear();
    }

public slots:
    void finishNow()
    {
        emit signalSendCmd(socket, QStringLiteral("done"));
        emit finished();
    }

private:
    static QMutex s_mutex;
    static QList<HeldCommand*> s_held;
};

QMutex HeldCommand::s_mutex;
QList<HeldCommand*> HeldCommand::s_held;

// Under the session its request names; refused whole with "refused".
class HeldFactory : public TestCommandFactory
{
public:
    HeldFactory()
        : TestCommandFactory(
            QStringLiteral("command::held"), [](const QDomElement&) { return new HeldCommand; },
            SessionSource::Request)
    {
    }
    Command* createRefused() override { return new RepliesCommand({QStringLiteral("refused")}); }
};

} // namespace

class tst_FileAdmission : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void placesHeldByOpeningFramesLeaveRoom_data();
    void placesHeldByOpeningFramesLeaveRoom();
    void aFloodOfOneConnectionPerAddressLeavesAQuietOneServed();
    void aFloodFromNewAddressesLeavesAQuietOneServed();
    void aUsersMovingDownloadsOutlastAFlood();
    void oneUserPastHisShareLosesHisSilentLongest();
    void steadyTransfersKeepTheirPlaces();
    void oneUsersBusyRequestsHoldNoMoreThanHisCap();
    void aSearchPastHisCapIsClosedUnanswered();
    void anAccountHoldingEveryPlaceGivesUpItsLeastMoved();

private:
    Data m_data;
};

void tst_FileAdmission::initTestCase()
{
    QVERIFY(m_data.build());
    zimPath::makePath(zimPath::UpdateDir);
    QVERIFY(writeFile(zimPath::getPath(zimPath::UpdateDir) + QStringLiteral("SetupZIM-storage1.0.0.1-x64.exe"),
                      Data::randomBytes(300, 7)));
}

void tst_FileAdmission::cleanupTestCase()
{
    SQLCommandThread::stopInstance();
    m_data.remove();
}

void tst_FileAdmission::placesHeldByOpeningFramesLeaveRoom_data()
{
    // Each place is held by the same opening frame, sent whole and then
    // nothing, and opened again as soon as it is closed; keptMs: how long
    // its answer keeps it, a header the grace in which its client asks the
    // first chunk.
    QTest::addColumn<QByteArray>("opening");
    QTest::addColumn<int>("keptMs");
    QTest::newRow("client update without a session")
        << FileClient::frame(FileClient::SendUpdate) << Admission::kNextPartGraceMs;
    QTest::newRow("download of a user without rights, no chunk asked")
        << FileClient::downloadFrame(Data::Document, 1, openSession(Data::Reader)) << 0;
    QTest::newRow("text request of a user without rights, its answer unread")
        << isAlive(openSession(Data::Reader)) << 0;
    QTest::newRow("text request without a session") << isAlive(QString()) << 0;
}

// A whole opening frame proves nothing by itself: a transfer without a
// session is taken once it has stopped (its first chunk not asked within
// its grace), and one user's proven transfers hold no more than his share.
void tst_FileAdmission::placesHeldByOpeningFramesLeaveRoom()
{
    QFETCH(QByteArray, opening);
    QFETCH(int, keptMs);
    TestFileServer server;
    server.server.setMaxConnections(kPlaces);
    server.server.setMaxConnectionsPerUser(kPerUser);
    const qint64 alone = downloadAlone(server);
    RefillingConnections held(loopbackPeer(2), server.port(), 100000);
    held.setFirstBytes(opening);
    held.open(kPlaces);
    QTRY_VERIFY(server.server.connectionCount() >= kPlaces);
    // A client comes while the flood is under way, not at its first moment.
    QTest::qWait(Admission::kGraceMs / 2);

    FileClient other;
    QVERIFY_WAIT(alone, timedDownload(server.port(), other), keptMs + kAnsweredWithinMs);
    qInfo() << "held connections reopened" << held.reopened();
    held.stop();
}

// More addresses than the places hold, one silent connection each,
// reopened as soon as it is closed or refused: each ties with the quiet
// address of another user's downloads, whose opening frames come with their
// connections and are answered within a client's patience time after time.
void tst_FileAdmission::aFloodOfOneConnectionPerAddressLeavesAQuietOneServed()
{
    // The flood's places all came at once and age together: a shorter
    // grace than a client's keeps the wait for the next one short of the
    // client's patience with room to spare.
    const int kGraceMs = 1000;
    TestFileServer server;
    server.server.setMaxConnections(kPlaces);
    server.server.setGraceMs(kGraceMs);
    const qint64 alone = downloadAlone(server);
    std::vector<std::unique_ptr<RefillingConnections>> flood;
    for (int peer = 30; peer < 54; ++peer) {
        flood.push_back(std::make_unique<RefillingConnections>(loopbackPeer(peer), server.port(), 100000));
        flood.back()->open(1);
    }
    QTest::qWait(2 * kGraceMs);

    for (int download = 0; download < 5; ++download) {
        FileClient other;
        QVERIFY_WAIT(alone, timedDownload(server.port(), other), kAnsweredWithinMs);
    }
    // The downloads wait on their own sockets, so the flood learns of the
    // places taken from it only once this thread's events run again.
    QTRY_VERIFY_WITH_TIMEOUT(reopenedOf(flood) > 0, kAnsweredWithinMs);
    qInfo() << "the flood reopened" << reopenedOf(flood) << "connections meanwhile";
}

// Silent connections, each from an address never used before, reopened at
// once when refused or taken, many more than the places and the list of the
// waiting hold: nothing about an address tells them from a quiet host, but
// its opening frame comes with its connection. Its download is answered at
// the first try within a client's patience, time after time. Before, the
// flood's next connection had it refused.
void tst_FileAdmission::aFloodFromNewAddressesLeavesAQuietOneServed()
{
    TestFileServer server;
    server.server.setMaxConnections(kPlaces);
    server.server.setMaxWaiting(4 * kPlaces);
    const QHostAddress quiet = unusedLoopbackPeer();
    const QByteArray download = FileClient::downloadFrame(Data::Document, 1, openSession(Data::Checker));
    const auto quietDownload = [&] {
        return WaitMargin::timed([&] {
            FileClient client;
            return connectFrom(client.socket(), quiet, server.port()) && client.sendRaw(download)
                   && client.nextAnswer().code == FileClient::Header;
        });
    };
    const qint64 alone = WaitMargin::alone(quietDownload);

    const FreshFlood flood =
        timedUnderFreshFlood(server.port(), 6 * kPlaces, Admission::kGraceMs + 500,
                             QStringLiteral("file server refuses a connection: too many waiting"), quietDownload);
    qInfo() << "a download was answered after" << alone << "ms alone, under the flood (ms):" << flood.timings
            << "; the flood reopened" << flood.reopened << "connections";
    QVERIFY(flood.refused > 0);
    for (qint64 ms : flood.timings)
        QVERIFY_WAIT(alone, ms, kAnsweredWithinMs);
}

// One user's downloads, each asked for again and again, and one of his that
// has stopped, hold most places of a small file channel while silent
// connections from new addresses flood it: none of his is taken for a
// newcomer that has sent nothing, the stopped one included. Before, each
// newcomer of the flood cut his download that had moved least recently, by
// a moment.
void tst_FileAdmission::aUsersMovingDownloadsOutlastAFlood()
{
    const int moving = Admission::kClientPlaces + 1;
    TestFileServer server;
    server.server.setMaxConnections(moving + 3);
    server.server.setMaxWaiting(2 * kPlaces);
    const QByteArray download = FileClient::downloadFrame(Data::OneChunk, 1, openSession(Data::Reader));
    std::vector<std::unique_ptr<RepeatedDownload>> his;
    for (int i = 0; i < moving; ++i)
        his.push_back(std::make_unique<RepeatedDownload>(server.port(), download));
    const auto leastFinished = [&his] {
        int least = his.front()->finished();
        for (const auto& one : his)
            least = qMin(least, one->finished());
        return least;
    };
    QTRY_VERIFY(leastFinished() > 0);
    FileClient stopped;
    QVERIFY(stopped.connectTo(server.port()));
    QVERIFY(stopped.sendRaw(download));
    QCOMPARE(stopped.nextAnswer().code, qint16(FileClient::Header));

    int before = 0;
    int after = 0;
    int reopened = 0;
    int leastMovedTakes = 0;
    {
        // The flood's refusals are the server's lines, not the test's.
        LogCapture capture;
        RefillingConnections flood(server.port(), 1000000);
        flood.open(6 * kPlaces);
        before = leastFinished();
        // Past the flood's grace: its places turn over.
        QTest::qWait(Admission::kGraceMs + 1000);
        after = leastFinished();
        reopened = flood.reopened();
        leastMovedTakes = capture.errorCount(
            QStringLiteral("the connection of the user holding the most that moved least recently closed"));
    }
    qInfo("the slowest moving download finished %d more times under the flood; the flood reopened %d connections",
          after - before, reopened);
    int cut = 0;
    for (const auto& one : his)
        cut += one->isConnected() ? 0 : 1;
    QCOMPARE(cut, 0);
    QVERIFY(after > before);
    QVERIFY(stopped.isConnected());
    QCOMPARE(leastMovedTakes, 0);
}

// Of the transfers one user holds past his share, the one silent the
// longest goes, not the oldest, and never the newest.
void tst_FileAdmission::oneUserPastHisShareLosesHisSilentLongest()
{
    TestFileServer server;
    server.server.setMaxConnectionsPerUser(kPerUser);
    const QByteArray download = FileClient::downloadFrame(Data::Document, 1, openSession(Data::Reader));
    FileClient oldest;
    FileClient silent;
    FileClient newest;
    for (FileClient* client : {&oldest, &silent}) {
        QVERIFY(client->connectTo(server.port()));
        QVERIFY(client->sendRaw(download));
        QCOMPARE(client->nextAnswer().code, qint16(FileClient::Header));
    }
    // The admission's clock counts milliseconds.
    QTest::qWait(20);
    QVERIFY(oldest.sendRaw(FileClient::frame(FileClient::Ready)));
    QCOMPARE(oldest.nextBytes(1000).size(), 1000);
    QTest::qWait(20);

    QVERIFY(newest.connectTo(server.port()));
    QVERIFY(newest.sendRaw(download));
    QCOMPARE(newest.nextAnswer().code, qint16(FileClient::Header));
    QVERIFY(silent.waitClosed());
    QVERIFY(oldest.isConnected());
    QVERIFY(newest.isConnected());
    // Another user's transfers are not his.
    FileClient other;
    QVERIFY(downloadAnswered(server.port(), other));
    QVERIFY(newest.isConnected());
}

// Both places are held by one user's transfers that move a little every
// moment: the newcomer waits as long as they do, and gets a place once one
// has moved nothing for the idle span.
void tst_FileAdmission::steadyTransfersKeepTheirPlaces()
{
    const int kIdleMs = 500;
    const int kPieceBytes = 4096;
    TestFileServer server;
    server.server.setMaxConnections(2);
    server.server.setProvenIdleMs(kIdleMs);
    const QString session = openSession(Data::Reader);
    const QByteArray download = FileClient::downloadFrame(Data::Document, 1, session);
    FileClient downloader;
    QVERIFY(downloader.connectTo(server.port()));
    QVERIFY(downloader.sendRaw(download));
    QCOMPARE(downloader.nextAnswer().code, qint16(FileClient::Header));
    FileClient uploader;
    QVERIFY(uploader.connectTo(server.port()));
    QVERIFY(uploader.sendRaw(
        FileClient::uploadFrame(-1, 1, session, FileClient::kChunk, QStringLiteral("<command::no_file_command/>"))));
    QCOMPARE(uploader.nextAnswer().code, qint16(FileClient::Ready));

    FileClient newcomer;
    QVERIFY(connectFrom(newcomer.socket(), loopbackPeer(9), server.port()));
    QVERIFY(newcomer.sendRaw(FileClient::downloadFrame(Data::Document, 1, openSession(Data::Checker))));
    const QByteArray piece = FileClient::scrambled(QByteArray(kPieceBytes, 'u'));
    QElapsedTimer steady;
    steady.start();
    while (steady.elapsed() < 3 * kIdleMs) {
        // The file again and again, and the upload a piece at a time.
        QVERIFY(downloader.sendRaw(FileClient::frame(FileClient::Ready)));
        QCOMPARE(downloader.nextBytes(1000).size(), 1000);
        QVERIFY(downloader.sendRaw(download));
        QCOMPARE(downloader.nextAnswer().code, qint16(FileClient::Header));
        QVERIFY(uploader.sendRaw(piece));
        QVERIFY(!newcomer.nextAnswer(kIdleMs / 5).received);
    }
    QVERIFY(downloader.isConnected());
    QVERIFY(uploader.isConnected());

    QCOMPARE(newcomer.nextAnswer(FileClient::kWaitMs).code, qint16(FileClient::Header));
    QTRY_VERIFY(!downloader.isConnected() || !uploader.isConnected());
}

// One user's text requests, each on a connection of its own and each busy
// while its command runs: past his cap the next is refused at once, so his
// busy work holds no more than his share of a full channel, and another
// user's download gets the refused one's place. Before, every place was his.
void tst_FileAdmission::oneUsersBusyRequestsHoldNoMoreThanHisCap()
{
    CmdParser parser({new HeldFactory}, {});
    TestFileServer server(&parser);
    server.server.setMaxConnections(kPerUser + 1);
    server.server.setMaxConnectionsPerUser(kPerUser);
    const qint64 alone = downloadAlone(server);
    const QByteArray held =
        FileClient::textFrame(QStringLiteral("<command::held session_id=\"%1\"/>").arg(openSession(Data::Reader)));
    std::vector<std::unique_ptr<FileClient>> his;
    for (int i = 0; i <= kPerUser; ++i) {
        his.push_back(std::make_unique<FileClient>());
        QVERIFY(connectFrom(his.back()->socket(), loopbackPeer(2 + i), server.port()));
        QVERIFY(his.back()->sendRaw(held));
        if (i < kPerUser)
            QTRY_COMPARE(HeldCommand::count(), i + 1);
    }
    QCOMPARE(his.back()->nextAnswer().text(), QStringLiteral("refused"));
    QCOMPARE(HeldCommand::count(), kPerUser);

    // It waits out the refused one's grace first, the connection being still
    // open; held out by his busy work, it would wait until that ends.
    FileClient other;
    QVERIFY_WAIT(alone, timedDownload(server.port(), other), Admission::kGraceMs + kAnsweredWithinMs);
    HeldCommand::finishAll();
    for (int i = 0; i < kPerUser; ++i)
        QCOMPARE(his.at(size_t(i))->nextAnswer().text(), QStringLiteral("done"));
}

// His cap held by his busy requests, a search of his is closed unanswered:
// the search has no answer that says it was refused, and an end of results
// alone would show him an empty folder. Before, it got that end alone.
void tst_FileAdmission::aSearchPastHisCapIsClosedUnanswered()
{
    const qint16 kSearch = 13;
    CmdParser parser({new HeldFactory}, {});
    TestFileServer server(&parser);
    server.server.setMaxConnectionsPerUser(kPerUser);
    const QString session = openSession(Data::Reader);
    const QByteArray held = FileClient::textFrame(QStringLiteral("<command::held session_id=\"%1\"/>").arg(session));
    std::vector<std::unique_ptr<FileClient>> his;
    for (int i = 0; i < kPerUser; ++i) {
        his.push_back(std::make_unique<FileClient>());
        QVERIFY(connectFrom(his.back()->socket(), loopbackPeer(2 + i), server.port()));
        QVERIFY(his.back()->sendRaw(held));
        QTRY_COMPARE(HeldCommand::count(), i + 1);
    }
    FileClient searching;
    QVERIFY(connectFrom(searching.socket(), loopbackPeer(9), server.port()));
    QVERIFY(searching.sendRaw(FileClient::frame(kSearch, [&](QDataStream& out) {
        out << QStringLiteral("<find session_id=\"%1\" type=\"-1\"/>").arg(session);
    })));
    QVERIFY(searching.waitClosed());
    QCOMPARE(searching.pending(), QByteArray());
    HeldCommand::finishAll();
    for (const auto& client : his)
        QCOMPARE(client->nextAnswer().text(), QStringLiteral("done"));
}

// One account's downloads hold every place, each asking a chunk now and then
// (well within the idle span): a newcomer of another user gets the place of
// the one that has moved least recently, not the oldest, within moments.
// Each has taken its file's one chunk, so none waits for a part of it.
void tst_FileAdmission::anAccountHoldingEveryPlaceGivesUpItsLeastMoved()
{
    const int places = Admission::kClientPlaces + 1;
    TestFileServer server;
    server.server.setMaxConnections(places);
    const qint64 alone = downloadAlone(server);
    const QByteArray download = FileClient::downloadFrame(Data::Document, 1, openSession(Data::Reader));
    std::vector<std::unique_ptr<FileClient>> his;
    for (int i = 0; i < places; ++i) {
        his.push_back(std::make_unique<FileClient>());
        QVERIFY(his.back()->connectTo(server.port()));
        QVERIFY(his.back()->sendRaw(download));
        QCOMPARE(his.back()->nextAnswer().code, qint16(FileClient::Header));
    }
    const int leastMoved = 1;
    QList<int> moved{leastMoved};
    for (int i = 0; i < places; ++i) {
        if (i != leastMoved)
            moved << i;
    }
    for (int i : qAsConst(moved)) {
        QVERIFY(his.at(size_t(i))->sendRaw(FileClient::frame(FileClient::Ready)));
        QCOMPARE(his.at(size_t(i))->nextBytes(1000).size(), 1000);
        // The admission's clock counts milliseconds.
        if (i == leastMoved)
            QTest::qWait(20);
    }

    FileClient other;
    QVERIFY_WAIT(alone, timedDownload(server.port(), other), kAnsweredWithinMs);
    QVERIFY(his.at(size_t(leastMoved))->waitClosed());
    for (int i = 0; i < places; ++i)
        QCOMPARE(his.at(size_t(i))->isConnected(), i != leastMoved);
}

QTEST_GUILESS_MAIN(tst_FileAdmission)
#include "tst_fileadmission.moc"
