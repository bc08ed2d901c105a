// The real server under an open-files limit far below what its channels
// admit as set: it fits them to the limit and says so, and a flood past the
// limit on all three channels at once is refused while a quiet client logs
// in, the flood reopening all the while.
#include "boundsserver.h"
#include "waitmargin.h"

#include <QDir>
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

int openDescriptors(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

} // namespace

class tst_OpenFilesLimit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void aFloodPastTheLimitIsRefusedAndAQuietClientLogsIn();

private:
    BoundsServer m_server;
};

void tst_OpenFilesLimit::initTestCase()
{
    rlimit files{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &files) == 0);
    if (files.rlim_cur < kTestLimit) {
        if (files.rlim_max < kTestLimit)
            QSKIP("the floods need an open-files limit of 2048");
        files.rlim_cur = kTestLimit;
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &files) == 0);
    }
    QVERIFY(m_server.build());
}

void tst_OpenFilesLimit::cleanup()
{
    QCOMPARE(m_server.stop(), 0);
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

QTEST_GUILESS_MAIN(tst_OpenFilesLimit)
#include "tst_openfileslimit.moc"
