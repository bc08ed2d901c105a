// The real server under an open-files limit far below what its channels
// admit as set: it fits them to the limit and says so, and a flood past the
// limit on all three channels at once is refused while a quiet client logs
// in, the flood reopening all the while; the limit lowered while it runs is
// fitted again, and the flood refused as well, the connections past the
// limit let go, a download beside the flood served, and an event loop that
// polled more than the limit left able to wait; under 512 a dozen clients
// are served at once; below the least it does not start.
#include "boundsserver.h"
#include "waitmargin.h"

#include "Transfer/openfiles.h"
#include "fileclient.h"
#include "notrun.h"
#include "service/servicemanager.h"
#include "service/storageservercontroller.h"
#include "testfiles.h"
#include "texts.h"
#include "zimpath.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

#include <sys/resource.h>

namespace {

// A system's default, far below what the channels admit as set.
const int kLimit = 1024;
// Each channel's flood, silent, from addresses never used before: more
// than the limit together, and more than the file and SOAP channels'
// threads could hold in it before. Those refused are reopened at once,
// thousands a second, more than the test lasts: it stops them once the
// quiet client has logged in.
const int kFloods[] = {400, 400, 200};
const int kReopens = 1000000;
// The test's own descriptors: the floods' and a few hundred more.
const rlim_t kTestLimit = 2048;
// As the other floods' tests: a client's patience.
const qint64 kPatienceMs = 3000;

// The silent floods' connections on the three channels, from addresses
// never used before, reopened as soon as each is refused.
class Floods
{
public:
    explicit Floods(const ServerPorts& ports)
    {
        const quint16 channels[] = {ports.cmd, ports.data, ports.soap};
        for (int channel = 0; channel < 3; ++channel) {
            m_floods.push_back(std::make_unique<RefillingConnections>(channels[channel], kReopens));
            m_floods.back()->open(kFloods[channel]);
        }
    }
    // Every connection of every flood is connected (let in, waiting, or in
    // the system's queue).
    bool connected() const
    {
        for (std::size_t channel = 0; channel < m_floods.size(); ++channel) {
            if (m_floods[channel]->connected() < kFloods[channel])
                return false;
        }
        return true;
    }
    std::vector<int> reopened() const
    {
        std::vector<int> counts;
        for (const auto& flood : m_floods)
            counts.push_back(flood->reopened());
        return counts;
    }

private:
    std::vector<std::unique_ptr<RefillingConnections>> m_floods;
};

int openDescriptors(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

// The client update downloaded whole on a connection of its own, its
// opening frame sent with its connection; the time it took in ms, or -1.
qint64 timedDownload(quint16 port, const QHostAddress& from)
{
    QElapsedTimer timer;
    timer.start();
    FileClient client;
    if (!client.socket().bind(from) || !client.connectTo(port)
        || !client.sendRaw(FileClient::frame(FileClient::SendUpdate)))
        return -1;
    const FileClient::Answer header = client.nextAnswer(2 * kPatienceMs);
    if (header.code != qint16(FileClient::Header) || client.fetch(64 * 1024).size() != 64 * 1024)
        return -1;
    return timer.elapsed();
}

bool setSoftLimit(qint64 pid, rlim_t soft)
{
    rlimit limit{};
    if (::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &limit) != 0)
        return false;
    limit.rlim_cur = soft;
    return ::prlimit(pid_t(pid), RLIMIT_NOFILE, &limit, nullptr) == 0;
}

} // namespace

class tst_OpenFilesLimit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void aFloodPastTheLimitIsRefusedAndAQuietClientLogsIn();
    void aLimitLoweredWhileItRunsIsFittedAgainAndAFloodRefused();
    void aLimitLoweredUnderAFloodLetsItsPlacesGoAndADownloadIn();
    void aLimitLoweredBelowWhatAnEventLoopPollsLetsItWaitAgain();
    void aLimitLoweredAndRestoredAgainAndAgainUnderAFloodEndsNothing();
    void aDozenClientsAreServedAtOnceUnder512();
    void belowTheLeastTheStartSaysSoAndFails();

private:
    // Each channel's flood has been refused and holds what it admits.
    bool floodsRefused();

    BoundsServer m_server;
};

void tst_OpenFilesLimit::initTestCase()
{
    rlimit files{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &files) == 0);
    if (files.rlim_cur < kTestLimit) {
        if (files.rlim_max < kTestLimit)
            NOTRUN_SKIP("the floods need an open-files limit of 2048");
        files.rlim_cur = kTestLimit;
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &files) == 0);
    }
    QVERIFY(m_server.build());
    zimPath::makePath(zimPath::UpdateDir);
    QVERIFY(writeFile(zimPath::getPath(zimPath::UpdateDir) + QStringLiteral("SetupZIM-storage1.0.0.1-x64.exe"),
                      QByteArray(64 * 1024, 'u')));
}

bool tst_OpenFilesLimit::floodsRefused()
{
    for (const char* channel : {"command server", "file server", "SOAP server"}) {
        const QByteArray refused = QByteArray(channel) + " refuses a connection:";
        if (!QTest::qWaitFor([&] { return !m_server.isRunning() || m_server.errors().contains(refused); }, 20000)
            || !m_server.isRunning()) {
            qWarning("%s: %s", refused.constData(), m_server.errors().right(500).constData());
            return false;
        }
    }
    return true;
}

void tst_OpenFilesLimit::cleanup()
{
    const bool ran = m_server.isRunning() || !m_server.process;
    const int code = m_server.stop();
    if (ran)
        QCOMPARE(code, 0);
    m_server.openFilesLimit = 0;
}

// Before, the file and SOAP channels' threads outgrew the limit and the
// first that could not make its event loop ended the process.
void tst_OpenFilesLimit::aFloodPastTheLimitIsRefusedAndAQuietClientLogsIn()
{
    m_server.openFilesLimit = kLimit;
    QVERIFY2(m_server.start({}), m_server.failure());
    QCOMPARE(m_server.errors().count(QByteArray("the open-files limit of ") + QByteArray::number(kLimit)
                                     + " holds less than the channels admit as set"),
             1);
    const qint64 alone = WaitMargin::alone([this] { return m_server.timedLogin(loopbackPeer(251)); });

    std::vector<std::unique_ptr<RefillingConnections>> flood;
    const quint16 ports[] = {m_server.ports.cmd, m_server.ports.data, m_server.ports.soap};
    for (int channel = 0; channel < 3; ++channel) {
        flood.push_back(std::make_unique<RefillingConnections>(ports[channel], kReopens));
        flood.back()->open(kFloods[channel]);
    }
    // The flood has been refused on each channel and holds what each
    // admits, its waiting list full; the places are past a client's grace.
    for (const char* channel : {"command server", "file server", "SOAP server"}) {
        const QByteArray refused = QByteArray(channel) + " refuses a connection:";
        QTRY_VERIFY_WITH_TIMEOUT(!m_server.isRunning() || m_server.errors().contains(refused), 20000);
        QVERIFY2(m_server.isRunning(), "the server ended: " + m_server.errors().right(500));
        QVERIFY2(m_server.errors().contains(refused), refused);
    }
    QTest::qWait(2500);
    qInfo("the server holds %d descriptors under the flood",
          openDescriptors(m_server.process->process().processId()));

    std::vector<int> reopenedBefore;
    for (const auto& channel : flood)
        reopenedBefore.push_back(channel->reopened());
    // The login goes out with its connection, as a client's does: fresh
    // addresses fill the command channel's waiting list in tens of
    // milliseconds, and a newcomer silent that long is the one refused.
    for (int login = 0; login < 3; ++login)
        QVERIFY_WAIT(alone, m_server.timedLogin(loopbackPeer(250)), kPatienceMs);
    // Each channel's flood went on reopening through the logins.
    for (std::size_t channel = 0; channel < flood.size(); ++channel) {
        const int reopened = flood[channel]->reopened();
        qInfo("channel %d: reopened %d times, %d of them during the logins", int(channel), reopened,
              reopened - reopenedBefore[channel]);
        QVERIFY(reopened > reopenedBefore[channel] && reopened < kReopens);
    }
    flood.clear();
    QVERIFY(m_server.isRunning());
    QVERIFY(m_server.firstClient->isConnected());
}

// Before, the limit was fitted once, at start: lowered while the server ran
// (as prlimit does), the file and SOAP channels' threads and the pools'
// raced the flood for the last descriptors, and the first thread whose event
// loop could make no wake-up descriptor ended the process.
void tst_OpenFilesLimit::aLimitLoweredWhileItRunsIsFittedAgainAndAFloodRefused()
{
    m_server.openFilesLimit = 2 * kLimit;
    QVERIFY2(m_server.start({}), m_server.failure());
    const qint64 alone = WaitMargin::alone([this] { return m_server.timedLogin(loopbackPeer(251)); });

    const rlimit lowered{rlim_t(kLimit), rlim_t(2 * kLimit)};
    QVERIFY(::prlimit(pid_t(m_server.process->process().processId()), RLIMIT_NOFILE, &lowered, nullptr) == 0);
    const QByteArray refitted = "the open-files limit is now " + QByteArray::number(kLimit) + " (it was "
                                + QByteArray::number(2 * kLimit) + ")";
    QTRY_VERIFY_WITH_TIMEOUT(m_server.errors().contains(refitted), 5000);

    Floods floods(m_server.ports);
    QVERIFY(floodsRefused());
    QTest::qWait(2500);
    qInfo("the server holds %d descriptors under the flood", openDescriptors(m_server.process->process().processId()));
    const std::vector<int> before = floods.reopened();
    for (int login = 0; login < 3; ++login)
        QVERIFY_WAIT(alone, m_server.timedLogin(loopbackPeer(250)), kPatienceMs);
    const std::vector<int> after = floods.reopened();
    for (std::size_t channel = 0; channel < after.size(); ++channel)
        QVERIFY(after[channel] > before[channel]);
    QVERIFY(m_server.isRunning());
    QVERIFY(m_server.firstClient->isConnected());
}

// Before, a limit lowered while a silent flood held places past the new
// fit left them all held until they timed out (half a minute): what they
// held passed the limit, no newcomer could enter, and a client's download
// was refused at once. Now the places past the fit go at once, the silent
// ones first.
void tst_OpenFilesLimit::aLimitLoweredUnderAFloodLetsItsPlacesGoAndADownloadIn()
{
    m_server.openFilesLimit = 2 * kLimit;
    QVERIFY2(m_server.start({}), m_server.failure());
    const qint64 alone = WaitMargin::alone([this] { return timedDownload(m_server.ports.data, loopbackPeer(251)); });
    // The flood holds places past what the lower limit admits (their
    // threads' descriptors counted as their threads may use them), and they
    // are past a client's grace.
    const qint64 pid = m_server.process->process().processId();
    Floods floods(m_server.ports);
    QTRY_VERIFY_WITH_TIMEOUT(floods.connected(), 20000);
    QTest::qWait(2500);
    qInfo("the server holds %d descriptors under the flood", openDescriptors(pid));

    QVERIFY(setSoftLimit(pid, kLimit));
    const QByteArray refitted = "the open-files limit is now " + QByteArray::number(kLimit);
    QTRY_VERIFY_WITH_TIMEOUT(m_server.errors().contains(refitted), 5000);
    for (int download = 0; download < 3; ++download)
        QVERIFY_WAIT(alone, timedDownload(m_server.ports.data, loopbackPeer(250)), kPatienceMs);
    QVERIFY_WAIT(alone, m_server.timedLogin(loopbackPeer(250)), kPatienceMs);
    qInfo("the server holds %d descriptors once fitted", openDescriptors(pid));
    QVERIFY(openDescriptors(pid) <= kLimit);
    QVERIFY(m_server.errors().contains("holds more connections than the open-files limit now admits, one closed"));
    QVERIFY(m_server.isRunning());
}

// Before, a limit lowered below the connections the command channel's event
// loop polls made each of its polls fail: it answered nothing until the
// limit came back, and GLib wrote a warning at each turn, tens of thousands
// a second. Now the places past the fit are let go within a second, the
// loop waits again, and GLib's warnings are paced.
void tst_OpenFilesLimit::aLimitLoweredBelowWhatAnEventLoopPollsLetsItWaitAgain()
{
    const int kStartLimit = 4 * kLimit;
    const int kLowered = 256;
    m_server.openFilesLimit = kStartLimit;
    QVERIFY2(m_server.start({}), m_server.failure());
    const qint64 alone = WaitMargin::alone([this] { return m_server.timedLogin(loopbackPeer(251)); });
    // Each holds a place of the command channel, its socket polled by the
    // main thread's event loop: more than the lowered limit.
    RefillingConnections flood(m_server.ports.cmd, kReopens);
    flood.open(2 * kLowered);
    QTRY_VERIFY_WITH_TIMEOUT(flood.connected() == 2 * kLowered, 20000);
    QTest::qWait(500);

    const qint64 pid = m_server.process->process().processId();
    QVERIFY(setSoftLimit(pid, kLowered));
    QTRY_VERIFY_WITH_TIMEOUT(m_server.errors().contains("the open-files limit is now 256"), 5000);
    QVERIFY_WAIT(alone, m_server.timedLogin(loopbackPeer(250)), kPatienceMs);
    QVERIFY(m_server.isRunning());
    flood.stop();
    const QByteArray errors = m_server.errors();
    qInfo("GLib wrote %d lines: %s", int(errors.count("GLib")),
          errors.mid(errors.indexOf("GLib"), 300).constData());
    QVERIFY(errors.count("poll(2) failed") <= 5);
}

// Before, each lowering under a flood of whole requests found threads of
// the file and SOAP channels starting (hundreds a second), each taking its
// event loop's wake-up from a reserve of eight, and at the fourth or fifth
// lowering one found none: GLib ended the process ("Creating pipes for
// GWakeup: Too many open files"). Now each starts with its own in hand, at
// whatever pace the limit changes.
void tst_OpenFilesLimit::aLimitLoweredAndRestoredAgainAndAgainUnderAFloodEndsNothing()
{
    const int kRaised = 2 * kLimit;
    const int kLowered = 256;
    const int kLowerings = 10;
    // Longer and shorter than the second between the server's looks at
    // the limit: some lowerings are fitted, some are gone before.
    const int kLoweredMs[] = {1500, 400};
    m_server.openFilesLimit = kRaised;
    QVERIFY2(m_server.start({}), m_server.failure());
    const qint64 pid = m_server.process->process().processId();
    const qint64 alone = WaitMargin::alone([this] { return timedDownload(m_server.ports.data, loopbackPeer(251)); });
    const qint64 aloneLogin = WaitMargin::alone([this] { return m_server.timedLogin(loopbackPeer(251)); });
    // Whole requests answered at once, each connection's thread started
    // and ended, the connection reopened: more open than the lowered limit.
    RefillingConnections files(m_server.ports.data, kReopens);
    files.setFirstBytes(FileClient::downloadFrame(987654, 0, QStringLiteral("1_1")));
    files.open(kFloods[1]);
    RefillingConnections soap(m_server.ports.soap, kReopens);
    soap.setFirstBytes("GET / HTTP/1.1\r\n\r\n");
    soap.open(kFloods[2]);
    QTest::qWait(1000);

    int lowered = 0;
    for (; lowered < kLowerings; ++lowered) {
        if (!setSoftLimit(pid, kLowered))
            break;
        QTest::qWait(kLoweredMs[lowered % 2]);
        if (!setSoftLimit(pid, kRaised))
            break;
        QTest::qWait(1000);
    }
    QVERIFY2(m_server.isRunning(), "the server ended: " + m_server.errors().right(500));
    QCOMPARE(lowered, kLowerings);
    qInfo("file and SOAP connections reopened %d and %d times", files.reopened(), soap.reopened());
    QVERIFY(files.reopened() > 0 && soap.reopened() > 0);
    // A user logs in beside the flood. An update download, which names no
    // session, is one of the flood's kind, and may stall beside it however
    // the limit went: it is asked once the flood has ended.
    QVERIFY_WAIT(aloneLogin, m_server.timedLogin(loopbackPeer(250)), kPatienceMs);
    files.stop();
    soap.stop();
    QVERIFY_WAIT(alone, timedDownload(m_server.ports.data, loopbackPeer(250)), kPatienceMs);
    QVERIFY(!m_server.errors().contains("GWakeup"));
}

// Before, the fit kept 128 waiting on each channel before any place, and
// under 512 left one place a channel: one client that kept its command
// connection open kept every other out.
void tst_OpenFilesLimit::aDozenClientsAreServedAtOnceUnder512()
{
    const int limit = 512;
    // However many processors the machine has: its pools shrink first.
    QVERIFY(StorageServerController::leastOpenFiles() <= limit);
    m_server.openFilesLimit = limit;
    QVERIFY2(m_server.start({}), m_server.failure());

    // Each logs in from a machine of its own and keeps its connection, then
    // each downloads the client update while all are logged in.
    std::vector<std::unique_ptr<CommandClient>> clients;
    for (int client = 0; client < OpenFiles::kLeastClients; ++client) {
        clients.push_back(std::make_unique<CommandClient>());
        QVERIFY(clients.back()->socket().bind(loopbackPeer(150 + client)));
        QVERIFY(clients.back()->connectTo(m_server.ports.cmd));
        QVERIFY2(!ReplyShape::loginSessionId(clients.back()->request(BoundsServer::loginRequest())).isEmpty(),
                 qPrintable(QStringLiteral("client %1 was not logged in").arg(client)));
    }
    std::vector<std::unique_ptr<FileClient>> downloads;
    for (int client = 0; client < OpenFiles::kLeastClients; ++client) {
        downloads.push_back(std::make_unique<FileClient>());
        QVERIFY(downloads.back()->socket().bind(loopbackPeer(150 + client)));
        QVERIFY(downloads.back()->connectTo(m_server.ports.data));
        QVERIFY(downloads.back()->sendRaw(FileClient::frame(FileClient::SendUpdate)));
        const FileClient::Answer header = downloads.back()->nextAnswer();
        QCOMPARE(header.code, qint16(FileClient::Header));
    }
    for (const auto& download : downloads)
        QCOMPARE(download->fetch(64 * 1024).size(), 64 * 1024);
    for (const auto& client : clients)
        QVERIFY(client->isConnected());
    QVERIFY(m_server.isRunning());
}

// Below the least, serving one client a channel would only look like
// service: the start says so in one line, with the least, and fails.
void tst_OpenFilesLimit::belowTheLeastTheStartSaysSoAndFails()
{
    const int limit = 256;
    const qint64 least = StorageServerController::leastOpenFiles();
    if (least <= limit) {
        // Started under 256, it serves, and a flood past the limit is refused.
        m_server.openFilesLimit = limit;
        QVERIFY2(m_server.start({}), m_server.failure());
        const qint64 alone = WaitMargin::alone([this] { return m_server.timedLogin(loopbackPeer(251)); });
        Floods floods(m_server.ports);
        QVERIFY(floodsRefused());
        QTest::qWait(2500);
        QVERIFY_WAIT(alone, m_server.timedLogin(loopbackPeer(250)), kPatienceMs);
        QVERIFY(m_server.isRunning());
        return;
    }
    m_server.openFilesLimit = limit;
    QVERIFY(!m_server.start({}));
    QVERIFY(m_server.process->finish() != 0);
    // Its one line, before any database is opened or port listened on.
    const QByteArray line = "the open-files limit of 256 is below the " + QByteArray::number(least)
                            + " descriptors that serve several clients on each channel";
    const QByteArray errors = m_server.errors();
    QCOMPARE(errors.count(line), 1);
    QCOMPARE(errors.count('\n'), 1);
    // And where an administrator looks for why the service did not start.
    QVERIFY(readFile(ServiceManager::eventLogPath(g_serviceName)).contains("The service cannot start: " + line));
}

NOTRUN_GUILESS_MAIN(tst_OpenFilesLimit)
#include "tst_openfileslimit.moc"
