// The threads of a channel's connections give their places back once they
// have ended, also when the listener's thread runs no posted event between
// its accepts, as under a flood.
#include "Transfer/connectionthreads.h"
#include "Transfer/requestevidence.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A plain listener on 127.0.0.1: its connections are handed to the threads
// by the test, not by an event loop.
class Listener
{
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_fd, 16);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_address = address;
    }
    ~Listener()
    {
        for (const int fd : m_clients)
            ::close(fd);
        ::close(m_fd);
    }

    // A new connection with a whole request sent, as accepted.
    int connectWithRequest()
    {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_clients.push_back(client);
        if (::connect(client, reinterpret_cast<const sockaddr*>(&m_address), sizeof(m_address)) != 0)
            return -1;
        const char request[] = "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
        if (::write(client, request, sizeof(request) - 1) != qint64(sizeof(request) - 1))
            return -1;
        return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int m_fd = -1;
    sockaddr_in m_address{};
    std::vector<int> m_clients;
};

} // namespace

class tst_ConnectionThreads : public QObject
{
    Q_OBJECT

private slots:
    void anEndedThreadsPlaceIsFreeAtTheNextAccept();
};

// One connection from the address at a time: each must find the one before
// it gone, with no posted event run in between.
void tst_ConnectionThreads::anEndedThreadsPlaceIsFreeAtTheNextAccept()
{
    ConnectionThreads threads(Admission::bounds("test server", "has not spoken", 4, 1, 10000),
                              &RequestEvidence::ofHttp);
    Listener listener;
    int made = 0;
    for (int connection = 0; connection < 5; ++connection) {
        const int descriptor = listener.connectWithRequest();
        QVERIFY(descriptor >= 0);
        QThread* thread = nullptr;
        threads.offer(descriptor, [&](qintptr admitted, std::shared_ptr<Admission::Place>) {
            ++made;
            thread = QThread::create([admitted] { ::close(int(admitted)); });
            return thread;
        });
        QVERIFY2(thread, qPrintable(QStringLiteral("connection %1 was not let in").arg(connection)));
        QVERIFY(thread->wait(10000));
    }
    QCOMPARE(made, 5);
    QCOMPARE(threads.count(), 1);
}

QTEST_GUILESS_MAIN(tst_ConnectionThreads)
#include "tst_connectionthreads.moc"
