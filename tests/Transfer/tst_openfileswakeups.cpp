// Connection threads started as the open-files limit falls below what is
// open: each starts with its event loop's wake-up in hand, however many
// start at once, and a connection whose thread cannot have one, or cannot
// be made at all, is refused, never served half, leaving nothing behind.
//
// The moment is made, not waited for: threads are held at their birth,
// before Qt makes their event loops (this test's pthread_create stands in
// for the C library's), while the limit is lowered under them.
#include "Transfer/abstractserver.h"
#include "Transfer/connectionthreads.h"
#include "Transfer/openfiles.h"
#include "Transfer/requestevidence.h"
#include "pacedoutput.h"

#include "descriptorstaken.h"
#include "logcapture.h"
#include "peerconnections.h"

#include <QDir>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// Threads made while it is shut wait, before any code of Qt's runs on them,
// until it opens; or, set to refuse, are not made.
class BirthGate
{
public:
    enum Mode { Open, Shut, Refuse };

    // Shut or refusing while it lives.
    class Closed
    {
    public:
        explicit Closed(Mode mode) { instance().set(mode); }
        ~Closed() { instance().set(Open); }
        Q_DISABLE_COPY(Closed)
    };

    static BirthGate& instance()
    {
        static BirthGate gate;
        return gate;
    }

    void set(Mode mode)
    {
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_mode = mode;
        }
        m_opened.notify_all();
    }
    Mode mode()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_mode;
    }
    int held()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_held;
    }
    void passOnceOpen()
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        ++m_held;
        m_opened.wait(locker, [this] { return m_mode != Shut; });
        --m_held;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    Mode m_mode = Open;
    int m_held = 0;
};

struct Birth
{
    void* (*start)(void*);
    void* arg;
};

void* bornAtTheGate(void* birth)
{
    const Birth born = *static_cast<Birth*>(birth);
    delete static_cast<Birth*>(birth);
    BirthGate::instance().passOnceOpen();
    return born.start(born.arg);
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* arg)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto create = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    switch (BirthGate::instance().mode()) {
    case BirthGate::Open:
        return create(thread, attributes, start, arg);
    case BirthGate::Refuse:
        return EAGAIN;
    case BirthGate::Shut:
        break;
    }
    auto* birth = new Birth{start, arg};
    const int made = create(thread, attributes, &bornAtTheGate, birth);
    if (made != 0)
        delete birth;
    return made;
}

namespace {

const char* const kRefusalLine = "refuses a connection: too many open files; peer:";
const char* const kNoThreadLine = "refuses a connection: cannot start its thread; peer:";

int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

// Keeps what it accepts until offer() hands it to its connection threads.
// Each thread, once begun, answers one byte and closes when let go: until
// then it keeps its event loop, as a connection's thread serving does.
class HoldingServer : public QTcpServer
{
public:
    static constexpr char kServed = 'S';

    ~HoldingServer() override { letGo(); }

    void offer(int count)
    {
        for (int i = 0; i < count && !accepted.empty(); ++i) {
            const qintptr descriptor = accepted.front();
            accepted.erase(accepted.begin());
            m_threads.offer(descriptor, [this](qintptr descriptor, std::shared_ptr<Admission::Place>) {
                return QThread::create([this, descriptor] {
                    ++m_begun;
                    m_letGo.acquire();
                    const char served = kServed;
                    if (::write(int(descriptor), &served, 1) != 1)
                        qWarning("the answer was not written");
                    ::close(int(descriptor));
                });
            });
        }
    }
    void letGo() { m_letGo.release(kLetGoAll); }
    int begun() const { return m_begun; }
    int threads() const { return m_threads.count(); }

    std::vector<qintptr> accepted;

protected:
    void incomingConnection(qintptr socketDescriptor) override { accepted.push_back(socketDescriptor); }

private:
    static constexpr int kLetGoAll = 1 << 20;

    // Before the threads, which use them until they end.
    QSemaphore m_letGo;
    std::atomic<int> m_begun{0};
    ConnectionThreads m_threads{Admission::bounds("test server", "has not spoken", 256, 256, 10000),
                                &RequestEvidence::ofHttp};
};

// Connected, each from an address of its own, and accepted by server.
std::vector<std::unique_ptr<QTcpSocket>> connectClients(HoldingServer& server, int count)
{
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->bind(unusedLoopbackPeer());
        clients.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
    }
    if (!QTest::qWaitFor([&] { return int(server.accepted.size()) == count; }, 10000))
        qWarning("%d of %d connections accepted", int(server.accepted.size()), count);
    return clients;
}

// What each client was told before its connection closed: the answer, or
// nothing (refused).
QByteArray toldOnceClosed(QTcpSocket& client)
{
    if (!QTest::qWaitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 5000))
        return "still open";
    return client.readAll();
}

} // namespace

class tst_OpenFilesWakeups : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void threadsStartingAsTheLimitFallsHaveTheirWakeups();
    void aThreadThatCannotBeMadeRefusesItsConnection();

private:
    int m_openBefore = 0;
    int m_peerEntries = 0;
};

void tst_OpenFilesWakeups::init()
{
    // Every refusal's line is counted, not paced away.
    m_peerEntries = PacedOutput::peerEntriesPerSecond();
    PacedOutput::setPeerEntriesPerSecond(1000);
    OpenFiles::keepWakeups();
    OpenFiles::wakeupsTaken();
    m_openBefore = openDescriptors();
}

// Nothing a start held for its thread is left behind, whether the thread
// ran or was never made.
void tst_OpenFilesWakeups::cleanup()
{
    PacedOutput::setPeerEntriesPerSecond(m_peerEntries);
    OpenFiles::keepWakeups();
    QCOMPARE(openDescriptors(), m_openBefore);
}

// Before, a thread that started in the moment the limit fell below what was
// open took its event loop's wake-up from a reserve of eight made at start:
// the ninth such thread found none, and GLib ended the process ("Creating
// pipes for GWakeup: Too many open files"). Now each connection's thread has
// its own made before it starts, and a connection whose thread would find
// none is refused.
void tst_OpenFilesWakeups::threadsStartingAsTheLimitFallsHaveTheirWakeups()
{
    const int kStarting = 6 * OpenFiles::kWakeupReserve;
    const int kPastTheLimit = 16;
    LogCapture capture;
    {
        DescriptorsTaken floor(16);
        floor.raise();
        HoldingServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        AbstractServer::deepenQueue(&server);
        std::vector<std::unique_ptr<QTcpSocket>> clients = connectClients(server, kStarting + kPastTheLimit);
        QCOMPARE(int(server.accepted.size()), kStarting + kPastTheLimit);

        {
            // Opened however the block is left: the server waits for its
            // threads as it ends.
            const BirthGate::Closed shut(BirthGate::Shut);
            server.offer(kStarting);
            QTRY_COMPARE_WITH_TIMEOUT(BirthGate::instance().held(), kStarting, 10000);
            floor.lower();
            server.offer(kPastTheLimit);
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.begun(), kStarting, 10000);
        QCOMPARE(OpenFiles::wakeupsTaken(), kStarting);
        server.letGo();
        floor.raise();

        for (int i = 0; i < kStarting + kPastTheLimit; ++i) {
            const QByteArray told = toldOnceClosed(*clients[std::size_t(i)]);
            QCOMPARE(told, i < kStarting ? QByteArray(1, HoldingServer::kServed) : QByteArray());
        }
        QCOMPARE(server.begun(), kStarting);
        QCOMPARE(capture.errorCount(QString::fromLatin1(kRefusalLine)), kPastTheLimit);
        QTRY_COMPARE_WITH_TIMEOUT(server.threads(), 0, 5000);
    }
}

// Before, a thread the system would not make (QThread::start failed) left
// its connection open and its place held for good.
void tst_OpenFilesWakeups::aThreadThatCannotBeMadeRefusesItsConnection()
{
    LogCapture capture;
    HoldingServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    std::vector<std::unique_ptr<QTcpSocket>> clients = connectClients(server, 1);
    QCOMPARE(int(server.accepted.size()), 1);
    const qint64 heldBefore = OpenFiles::held();

    {
        const BirthGate::Closed refusing(BirthGate::Refuse);
        server.offer(1);
    }
    QCOMPARE(toldOnceClosed(*clients.front()), QByteArray());
    QCOMPARE(server.threads(), 0);
    QCOMPARE(server.begun(), 0);
    QCOMPARE(capture.errorCount(QString::fromLatin1(kNoThreadLine)), 1);
    QCOMPARE(OpenFiles::held(), heldBefore);
}

QTEST_GUILESS_MAIN(tst_OpenFilesWakeups)
#include "tst_openfileswakeups.moc"
