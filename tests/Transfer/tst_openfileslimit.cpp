// The real server under an open-files limit far below what its channels
// admit as set: it fits them to the limit and says so, and a flood past the
// limit on all three channels at once is refused while a quiet client still
// logs in.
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
// threads could hold in it before. Those refused are reopened at once, so
// many times in all; then they stay closed: reopened for ever, they would
// keep the listeners' queues full, and a client's connection would wait for
// the system to try it again, seconds later.
const int kFloods[] = {400, 400, 200};
const int kReopens = 2000;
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
    // The flood has been refused on each channel, reopened all it may, and
    // holds what each admits, its waiting list full; the places are past a
    // client's grace.
    for (const char* channel : {"command server", "file server", "SOAP server"}) {
        const QByteArray refused = QByteArray(channel) + " refuses a connection:";
        QTRY_VERIFY_WITH_TIMEOUT(!m_server.isRunning() || m_server.errors().contains(refused), 20000);
        QVERIFY2(m_server.isRunning(), "the server ended: " + m_server.errors().right(500));
        QVERIFY2(m_server.errors().contains(refused), refused);
    }
    for (const auto& channel : flood) {
        QTRY_VERIFY_WITH_TIMEOUT(!m_server.isRunning() || channel->reopened() == kReopens, 30000);
        QVERIFY2(m_server.isRunning(), "the server ended: " + m_server.errors().right(500));
    }
    QTest::qWait(2500);
    qInfo("the server holds %d descriptors under the flood",
          openDescriptors(m_server.process->process().processId()));

    for (int login = 0; login < 3; ++login)
        QVERIFY_WAIT(alone, m_server.timedLogin(loopbackPeer(250)), kPatienceMs);
    QVERIFY(m_server.isRunning());
    QVERIFY(m_server.firstClient->isConnected());
}

QTEST_GUILESS_MAIN(tst_OpenFilesLimit)
#include "tst_openfileslimit.moc"
