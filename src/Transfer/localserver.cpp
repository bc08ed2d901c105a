#include "localserver.h"

#include "Commands/command.h"
#include "Transfer/commandchannel.h"
#include "logging.h"
#include "serversettings.h"

#include <QPointer>
#include <QTcpSocket>

#include <memory>

LocalServer::LocalServer(QObject* parent)
    : AbstractServer(parent)
{
    // Threads of its own: however many large requests come at once, they
    // take this many cores and trees at a time, and other pools' work goes
    // on.
    m_readers.setMaxThreadCount(ServerSettings::getRequestParseThreads());
}

LocalServer::~LocalServer()
{
    // Requests still waiting for a worker are dropped; the pool waits for
    // the ones under way.
    m_readers.clear();
    closeConnections();
}

bool LocalServer::start(quint16 port)
{
    if (!AbstractServer::start(port))
        return false;
    connect(this, &QTcpServer::newConnection, this, &LocalServer::slotNewConnection,
            Qt::UniqueConnection);
    return true;
}

void LocalServer::setParser(CmdParser* parser)
{
    m_parser = parser;
}

void LocalServer::setMaxPendingReplyBytes(qint64 bytes)
{
    m_maxPendingReplyBytes = bytes;
}

CmdParser* LocalServer::parser() const
{
    return m_parser ? m_parser : CmdParser::instance();
}

void LocalServer::closeConnections()
{
    const QList<QIODevice*> sockets = m_clients.keys();
    for (QIODevice* socket : sockets)
        dropConnection(static_cast<QTcpSocket*>(socket));
}

void LocalServer::slotNewConnection()
{
    while (QTcpSocket* socket = nextPendingConnection()) {
        // Bounds what one connection holds before its bytes are read.
        socket->setReadBufferSize(kReadBufferSize);
        connect(socket, &QTcpSocket::disconnected, this, &LocalServer::slotCloseSocket);
        connect(socket, &QTcpSocket::readyRead, this, &LocalServer::slotReadClient);
        m_clients.insert(socket, FrameReader(CommandChannel::kByteOrder));
    }
}

void LocalServer::slotReadClient()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket) {
        LOG_ERR << "socket == 0";
        return;
    }
    readClient(socket);
}

void LocalServer::readClient(QTcpSocket* socket)
{
    // While a request is read on a worker, the connection's next bytes stay
    // in its socket, whose bounded buffer holds the peer back; they are read
    // once that request has run.
    if (m_reading.contains(socket))
        return;
    auto client = m_clients.find(socket);
    if (client == m_clients.end()) {
        LOG_ERR << "socket does not exist";
        return;
    }
    const qint64 available = socket->bytesAvailable();
    if (available > 0) {
        const QByteArray chunk = socket->read(available);
        if (chunk.size() != available) {
            LOG_ERR << "numberOfAvailableBytes != ba.size()";
            return;
        }
        client->append(chunk);
    }

    // A command may close this very connection (a reply it cannot take), so
    // the table is asked afresh before every request.
    for (;;) {
        client = m_clients.find(socket);
        if (client == m_clients.end())
            return;
        QByteArray body;
        switch (client->next(&body)) {
        case FrameReader::NeedMore:
            if (client->pendingBytes() > 0)
                LOG_DBG << "not all data yet";
            return;
        case FrameReader::BadLength:
            LOG_ERR << "request length out of bounds, connection closed:" << client->announcedLength()
                    << "peer:" << socket->peerAddress().toString();
            dropConnection(socket);
            return;
        case FrameReader::Complete:
            if (body.size() >= kParseOnWorkerBytes) {
                readOnWorker(socket, body);
                return;
            }
            runRequest(socket, CmdParser::readRequest(CommandChannel::requestText(body), socket->peerAddress()));
            break;
        }
    }
}

void LocalServer::readOnWorker(QTcpSocket* socket, const QByteArray& body)
{
    m_reading.insert(socket);
    const QPointer<QTcpSocket> connection(socket);
    const QHostAddress peer = socket->peerAddress();
    m_readers.start([this, connection, body, peer] {
        auto request = std::make_shared<CmdParser::Request>(
            CmdParser::readRequest(CommandChannel::requestText(body), peer));
        QMetaObject::invokeMethod(
            this, [this, connection, request]() mutable { runReadRequest(connection, std::move(request)); },
            Qt::QueuedConnection);
    });
}

// Back on this thread: the command is made and run unless its connection
// has closed meanwhile, then the connection's next request is read.
void LocalServer::runReadRequest(const QPointer<QTcpSocket>& connection,
                                 std::shared_ptr<CmdParser::Request> request)
{
    if (connection && m_clients.contains(connection)) {
        m_reading.remove(connection);
        runRequest(connection, *request);
    }
    // Freeing a large tree takes a good part of the time building it took,
    // so that is left to a worker too.
    m_readers.start([request = std::move(request)]() mutable { request.reset(); });
    if (connection && m_clients.contains(connection))
        readClient(connection);
}

void LocalServer::runRequest(QTcpSocket* socket, const CmdParser::Request& request)
{
    std::unique_ptr<Command> cmd(parser()->create(request));
    if (!cmd) {
        LOG_ERR << "cmd" << "is null";
        return;
    }
    cmd->socket = socket;
    // A reply that comes through the event loop (emitted on another thread)
    // may find its connection gone; the guard is checked on this thread.
    const QPointer<QTcpSocket> connection(socket);
    connect(cmd.get(), &Command::signalSendCmd, this,
            [this, connection](QIODevice* target, const QString& reply) {
                if (!connection) {
                    LOG_DBG << "reply dropped: its connection has closed";
                    return;
                }
                slotSendToClient(target, reply);
            });
    cmd->execute();
    // Named, not included: the class belongs to the users subsystem.
    if (cmd->inherits("UpdateBackupTimerCommand"))
        emit signalUpdateBackupTimer();
    // Outlives its connection on purpose: what the directory answered still
    // counts (the throttle, the journal) when the client has gone.
    if (cmd->finishesLater()) {
        Command* later = cmd.release();
        connect(later, &Command::finished, later, &QObject::deleteLater);
    }
}

void LocalServer::slotSendToClient(QIODevice* socket, QString text)
{
    // Compared as a key only: a socket that has gone is never touched.
    if (!m_clients.contains(socket)) {
        LOG_ERR << "write error!" << "no such connection";
        return;
    }
    auto* tcp = static_cast<QTcpSocket*>(socket);
    if (tcp->bytesToWrite() > m_maxPendingReplyBytes) {
        LOG_ERR << "the client reads no replies, connection closed; peer:"
                << tcp->peerAddress().toString();
        dropConnection(tcp);
        return;
    }
    const QByteArray frame = CommandChannel::replyFrame(text);
    if (tcp->write(frame) != frame.size()) {
        LOG_ERR << "write error!";
        return;
    }
    // Hands the network what it takes now, without waiting: what stays
    // pending is what the client has not read.
    tcp->flush();
}

void LocalServer::slotCloseSocket()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket) {
        LOG_ERR << "socket == 0";
        return;
    }
    disconnect(socket, nullptr, this, nullptr);
    m_clients.remove(socket);
    m_reading.remove(socket);
    socket->deleteLater();
}

// Forgets the connection first, so the disconnected() that abort() emits
// finds nothing left to do.
void LocalServer::dropConnection(QTcpSocket* socket)
{
    disconnect(socket, nullptr, this, nullptr);
    m_clients.remove(socket);
    m_reading.remove(socket);
    socket->abort();
    socket->deleteLater();
}
