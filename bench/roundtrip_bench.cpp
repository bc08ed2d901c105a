// Microseconds of a keep-alive round trip on a logged-in connection of the
// command channel, next to a bare framed echo server answering the same
// bytes over loopback in the same run.
//
//   roundtrip_bench [--trips N] [--repeat R] [--dir PATH]
//
// The command server runs in this process as the service runs it: the
// command channel's server with every command of the service, on an event
// loop of its own, its log and command log written to the scratch program
// directory made in PATH (default: the system's temporary folder). The
// echo server runs on another event loop of its own: it cuts the same
// request frames out of the stream and answers each with the reply the
// command server gave to the first one, byte for byte. One blocking client
// sends the keep-alive request and waits for its reply N times (20 000 by
// default), on one connection to each server; each server runs R times (3
// by default), in turns, and the best run of each counts.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <functional>
#include <memory>

#include "CmdParser/cmdparser.h"
#include "Transfer/commandchannel.h"
#include "Transfer/localserver.h"
#include "blockingclient.h"
#include "logging.h"
#include "records/sessionuserinfo.h"
#include "sessions/sessionregistry.h"

namespace {

const QString kSession = QStringLiteral("1_1");

// Answers every whole request frame with the same reply bytes, as little
// else as a server on Qt's sockets can do.
class EchoServer : public QTcpServer
{
public:
    explicit EchoServer(const QByteArray& reply)
        : m_reply(reply)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            }
        });
    }

private:
    void answer(QTcpSocket* socket)
    {
        m_pending += socket->readAll();
        for (;;) {
            if (m_pending.size() < 4)
                return;
            const qint32 count = qFromLittleEndian<qint32>(m_pending.constData());
            if (m_pending.size() - 4 < count)
                return;
            m_pending.remove(0, 4 + count);
            socket->write(m_reply);
            socket->flush();
        }
    }

    QByteArray m_reply;
    QByteArray m_pending;
};

// A server with an event loop of its own, made and ended on its thread.
class ServerThread : public QThread
{
public:
    using Listen = std::function<std::unique_ptr<QTcpServer>()>;

    explicit ServerThread(Listen listen)
        : m_listen(std::move(listen))
    {
    }
    // 0 when the server cannot listen.
    quint16 startServer()
    {
        start();
        m_ready.acquire();
        return m_port;
    }

protected:
    void run() override
    {
        std::unique_ptr<QTcpServer> server = m_listen();
        if (server)
            m_port = server->serverPort();
        m_ready.release();
        if (m_port != 0)
            exec();
    }

private:
    Listen m_listen;
    QSemaphore m_ready;
    quint16 m_port = 0;
};

// The reply frame to request, or an empty array when none came whole.
QByteArray roundTrip(BlockingClient& client, const QByteArray& request)
{
    if (!client.write(request))
        return QByteArray();
    const QByteArray count = client.read(4);
    if (count.size() != 4)
        return QByteArray();
    const qint32 size = qFromLittleEndian<qint32>(count.constData());
    const QByteArray body = client.read(size);
    return body.size() == size ? count + body : QByteArray();
}

// Nanoseconds of trips round trips on one connection, or -1 when a reply
// differed from the expected one.
qint64 timeTrips(quint16 port, const QByteArray& request, const QByteArray& reply, int trips)
{
    BlockingClient client;
    if (!client.connectTo(port))
        return -1;
    client.socket().setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The connection's first request is not timed.
    if (roundTrip(client, request) != reply)
        return -1;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < trips; ++i) {
        if (roundTrip(client, request) != reply)
            return -1;
    }
    return clock.nsecsElapsed();
}

double microseconds(qint64 nanoseconds, int trips)
{
    return nanoseconds / 1000.0 / trips;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.addOptions({{"trips", "Round trips per run (20000).", "N", "20000"},
                        {"repeat", "Runs of each server (3).", "R", "3"},
                        {"dir", "Where the scratch program directory is made.", "PATH", QDir::tempPath()}});
    options.addHelpOption();
    options.process(app);
    const int trips = std::max(1, options.value("trips").toInt());
    const int repeat = std::max(1, options.value("repeat").toInt());
    QTextStream out(stdout);

    QTemporaryDir dir(options.value("dir") + QStringLiteral("/roundtrip_bench-XXXXXX"));
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        out << "cannot make the program directory in " << options.value("dir") << "\n";
        return 1;
    }
    qputenv("ZIM_REGISTRY_DIR", (dir.path() + "/registry").toUtf8());
    // The server's log lines cost what they cost in the service.
    Utils::initLogFile();
    qInstallMessageHandler(Utils::messageHandler);

    SessionUserInfo user;
    user.id = 1;
    user.clientType = 1;
    SessionRegistry::instance()->addUser(kSession, user);
    CmdParser::instance();

    ServerThread commandServer([] {
        auto server = std::make_unique<LocalServer>();
        return server->start(0) ? std::unique_ptr<QTcpServer>(std::move(server)) : nullptr;
    });
    const quint16 commandPort = commandServer.startServer();
    if (commandPort == 0) {
        out << "the command server cannot listen\n";
        return 1;
    }
    const QByteArray request =
        CommandChannel::requestFrame(QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(kSession));
    QByteArray reply;
    {
        BlockingClient client;
        if (client.connectTo(commandPort))
            reply = roundTrip(client, request);
    }
    if (reply.isEmpty()) {
        out << "the command server gave no reply\n";
        return 1;
    }
    ServerThread echoServer([reply] {
        auto server = std::make_unique<EchoServer>(reply);
        return server->listen(QHostAddress::LocalHost, 0) ? std::unique_ptr<QTcpServer>(std::move(server)) : nullptr;
    });
    const quint16 echoPort = echoServer.startServer();
    if (echoPort == 0) {
        out << "the echo server cannot listen\n";
        return 1;
    }

    qint64 echoNs = -1;
    qint64 commandNs = -1;
    bool failed = false;
    for (int i = 0; i < repeat && !failed; ++i) {
        const qint64 echo = timeTrips(echoPort, request, reply, trips);
        const qint64 command = timeTrips(commandPort, request, reply, trips);
        failed = echo < 0 || command < 0;
        echoNs = echoNs < 0 ? echo : std::min(echoNs, echo);
        commandNs = commandNs < 0 ? command : std::min(commandNs, command);
    }
    commandServer.quit();
    echoServer.quit();
    commandServer.wait();
    echoServer.wait();
    if (failed) {
        out << "a run failed: a reply was missing or not the first one\n";
        return 1;
    }
    out << trips << " round trips, best of " << repeat << " runs; request " << request.size() << " bytes, reply "
        << reply.size() << " bytes\n";
    out << "bare framed echo server: " << QString::number(microseconds(echoNs, trips), 'f', 1) << " us\n";
    out << "keep-alive round trip:   " << QString::number(microseconds(commandNs, trips), 'f', 1) << " us\n";
    out << "ratio:                   " << QString::number(double(commandNs) / double(echoNs), 'f', 2) << "\n";
    return 0;
}
