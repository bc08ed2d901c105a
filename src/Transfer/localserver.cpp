#include "localserver.h"

#include "Commands/command.h"
#include "Commands/commandframe.h"
#include "Transfer/commandchannel.h"
#include "Transfer/framereader.h"
#include "Transfer/socketwrite.h"
#include "logging.h"
#include "serversettings.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>

// A reply in the order of its connection; its frame is made on a worker
// when it is long, and handed to the socket in pieces.
struct LocalServer::PendingReply
{
    // The byte count of a reply that came in CP1251, sent before its text,
    // which is handed over as it came (its buffer is shared with the
    // command's result, and joining the two would copy tens of megabytes).
    QByteArray head;
    QByteArray frame;
    bool ready = false;
    // Counted in the bounds of waiting replies from its first piece on.
    bool admitted = false;
    qint64 sent = 0;
};

struct LocalServer::Client
{
    Client(FrameBudget* budget, const QHostAddress& peer, QTcpSocket* socket)
        : frames(CommandChannel::kByteOrder, budget)
        , peer(peer)
        , frameDeadline(new QTimer(socket))
    {
        frameDeadline->setSingleShot(true);
        // A whole request stays counted until it has been handled.
        frames.setHoldsFrame(true);
    }

    FrameReader frames;
    // Kept: a socket forgets its peer once disconnected.
    QHostAddress peer;
    // Runs from a request's first bytes until it is whole; owned by the
    // socket, so it never outlives it.
    QTimer* frameDeadline;
    // Complete requests are left for a turn queued on the event loop; the
    // socket's bytes wait for that turn.
    bool turnQueued = false;
    // The request whose command finishes later, by the serial of its hold;
    // 0 when none. The connection's next requests wait until it has.
    quint64 heldBy = 0;
    // The replies behind one still being made or sent, oldest first.
    std::deque<std::shared_ptr<PendingReply>> replies;
    // Within pumpReplies, which a flush may call back.
    bool pumping = false;
};

LocalServer::LocalServer(QObject* parent)
    : AbstractServer(parent)
    , m_frameBudget(ServerSettings::getCmdFrameBudgetBytes())
    , m_peers(ServerSettings::getCmdMaxConnectionsPerPeer())
    , m_maxConnections(ServerSettings::getCmdMaxConnections())
    , m_frameTimeoutMs(ServerSettings::getFrameTimeoutMs())
    , m_loginWaitMs(ServerSettings::getLoginWaitMs())
    , m_replyBudget(ServerSettings::getCmdReplyBudgetBytes())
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

void LocalServer::setReplyBudget(qint64 bytes)
{
    m_replyBudget = bytes;
}

CmdParser* LocalServer::parser() const
{
    return m_parser ? m_parser : CmdParser::instance();
}

void LocalServer::closeConnections()
{
    QList<QIODevice*> sockets;
    for (const auto& client : m_clients)
        sockets << client.first;
    for (QIODevice* socket : qAsConst(sockets))
        dropConnection(static_cast<QTcpSocket*>(socket));
}

void LocalServer::slotNewConnection()
{
    while (QTcpSocket* socket = nextPendingConnection()) {
        if (!admit(socket))
            continue;
        // Bounds what one connection holds before its bytes are read.
        socket->setReadBufferSize(kReadBufferSize);
        connect(socket, &QTcpSocket::disconnected, this, &LocalServer::slotCloseSocket);
        connect(socket, &QTcpSocket::readyRead, this, &LocalServer::slotReadClient);
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pumpReplies(socket); });
        auto client = std::make_unique<Client>(&m_frameBudget, socket->peerAddress(), socket);
        connect(client->frameDeadline, &QTimer::timeout, this, [this, socket] {
            if (m_clients.count(socket) == 0)
                return;
            LOG_ERR << "request not whole in time, connection closed; peer:"
                    << PeerLimits::key(socket->peerAddress()).toString();
            dropConnection(socket);
        });
        m_clients.emplace(socket, std::move(client));
        // Owned by the socket, as the frame deadline is.
        QTimer::singleShot(m_loginWaitMs, socket, [this, socket] { closeUnlessLoggedIn(socket); });
    }
}

// Connections that never log in would otherwise hold their slots for good,
// and a few addresses could take them all.
void LocalServer::closeUnlessLoggedIn(QTcpSocket* socket)
{
    if (m_clients.count(socket) == 0 || !Command::boundSession(socket).isEmpty())
        return;
    int skipped = 0;
    if (m_loginWaits.mayWrite(&skipped))
        LOG_ERR << "no login in time, connection closed; peer:"
                << PeerLimits::key(socket->peerAddress()).toString()
                << "; closed since the last such line:" << skipped;
    dropConnection(socket);
}

// Counts the connection for its peer, or closes it at once.
bool LocalServer::admit(QTcpSocket* socket)
{
    const char* refusal = nullptr;
    if (int(m_clients.size()) >= m_maxConnections)
        refusal = "too many at once;";
    else if (!m_peers.tryAdd(socket->peerAddress()))
        refusal = "too many from one address;";
    if (!refusal)
        return true;
    int skipped = 0;
    if (m_refusals.mayWrite(&skipped))
        LOG_ERR << "command server refuses a connection:" << refusal
                << "peer:" << PeerLimits::key(socket->peerAddress()).toString()
                << "; refused since the last such line:" << skipped;
    socket->abort();
    socket->deleteLater();
    return false;
}

// The deadline runs while a request is under way, and starts afresh for
// each request.
void LocalServer::watchFrame(Client& client)
{
    if (client.frames.pendingBytes() == 0)
        client.frameDeadline->stop();
    else if (!client.frameDeadline->isActive())
        client.frameDeadline->start(m_frameTimeoutMs);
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
    if (client->second->turnQueued || client->second->heldBy != 0)
        return;
    FrameReader* frames = &client->second->frames;
    const qint64 available = socket->bytesAvailable();
    if (available > 0) {
        const QByteArray chunk = socket->read(available);
        if (chunk.size() != available) {
            LOG_ERR << "numberOfAvailableBytes != ba.size()";
            return;
        }
        if (!frames->append(chunk)) {
            LOG_ERR << "requests under way over their budget, connection closed; peer:"
                    << PeerLimits::key(socket->peerAddress()).toString();
            dropConnection(socket);
            return;
        }
    }

    // A command may close this very connection (a reply it cannot take), so
    // the table is asked afresh before every request.
    for (int run = 0;; ++run) {
        client = m_clients.find(socket);
        if (client == m_clients.end() || client->second->heldBy != 0)
            return;
        if (run == kRequestsPerTurn) {
            queueTurn(socket);
            return;
        }
        frames = &client->second->frames;
        QByteArray body;
        switch (frames->next(&body)) {
        case FrameReader::NeedMore:
            // Once per request, when its first part comes without its end:
            // a large request arrives in hundreds of reads, and a line for
            // each cost the channel more than reading them.
            if (frames->pendingBytes() > 0 && !client->second->frameDeadline->isActive())
                LOG_DBG << "not all data yet";
            watchFrame(*client->second);
            return;
        case FrameReader::BadLength:
        case FrameReader::OverBudget:
            LOG_ERR << "request length out of bounds, connection closed:" << frames->announcedLength()
                    << "peer:" << socket->peerAddress().toString();
            dropConnection(socket);
            return;
        case FrameReader::Complete:
            client->second->frameDeadline->stop();
            if (body.size() >= kParseOnWorkerBytes) {
                readOnWorker(socket, std::move(body), frames->takeHeldFrame());
                return;
            }
            frames->releaseFrame();
            // Four bytes each, they would otherwise cost a parse apiece.
            if (body.isEmpty()) {
                logRefusal(socket, QStringLiteral("empty request"));
                break;
            }
            runRequest(socket, CmdParser::readRequest(CommandChannel::requestText(body), socket->peerAddress()));
            break;
        }
    }
}

// The connection's next requests wait for the other connections' events.
void LocalServer::queueTurn(QTcpSocket* socket)
{
    m_clients.at(socket)->turnQueued = true;
    const QPointer<QTcpSocket> connection(socket);
    QMetaObject::invokeMethod(
        this,
        [this, connection] {
            if (!connection)
                return;
            const auto client = m_clients.find(connection);
            if (client == m_clients.end())
                return;
            client->second->turnQueued = false;
            readClient(connection);
        },
        Qt::QueuedConnection);
}

void LocalServer::logRefusal(QTcpSocket* socket, const QString& refusal)
{
    int skipped = 0;
    if (m_requestRefusals.mayWrite(socket->peerAddress(), &skipped))
        LOG_ERR << "command server refuses a request:" << qPrintable(refusal)
                << "peer:" << PeerLimits::key(socket->peerAddress()).toString()
                << "; refused since the last such line:" << skipped;
}

// The request keeps its bytes taken from the frame budget until the worker
// has freed its tree: a peer that sends large requests and leaves cannot
// queue more of them than the budget holds.
void LocalServer::readOnWorker(QTcpSocket* socket, QByteArray body, qint64 budgetHeld)
{
    m_reading.insert(socket);
    const QPointer<QTcpSocket> connection(socket);
    const QHostAddress peer = socket->peerAddress();
    m_readers.start([this, connection, body = std::move(body), peer, budgetHeld]() mutable {
        const QString text = CommandChannel::requestText(std::move(body));
        auto request = std::make_shared<CmdParser::Request>(CmdParser::readRequest(text, peer));
        QMetaObject::invokeMethod(
            this,
            [this, connection, request, budgetHeld]() mutable {
                runReadRequest(connection, std::move(request), budgetHeld);
            },
            Qt::QueuedConnection);
    });
}

// Back on this thread: the command is made and run unless its connection
// has closed meanwhile, then the connection's next request is read.
void LocalServer::runReadRequest(const QPointer<QTcpSocket>& connection,
                                 std::shared_ptr<CmdParser::Request> request, qint64 budgetHeld)
{
    if (connection && m_clients.count(connection) != 0) {
        m_reading.remove(connection);
        runRequest(connection, *request);
    }
    // Freeing a large tree takes a good part of the time building it took,
    // so that is left to a worker too.
    m_readers.start([request = std::move(request), budget = &m_frameBudget, budgetHeld]() mutable {
        request.reset();
        budget->giveBack(budgetHeld);
    });
    if (connection && m_clients.count(connection) != 0)
        readClient(connection);
}

void LocalServer::runRequest(QTcpSocket* socket, const CmdParser::Request& request)
{
    CommandFrame::Session session;
    QString refusal;
    std::unique_ptr<Command> cmd(parser()->create(request, &session, &refusal));
    if (!cmd) {
        logRefusal(socket, refusal);
        return;
    }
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
    connect(cmd.get(), &Command::signalSendCp1251, this,
            [this, connection](QIODevice* target, const QByteArray& reply) {
                if (!connection) {
                    LOG_DBG << "reply dropped: its connection has closed";
                    return;
                }
                sendCp1251ToClient(target, reply);
            });
    CommandFrame::run(*cmd, session, socket, socket->peerAddress());
    // Named, not included: the class belongs to the users subsystem.
    if (cmd->inherits("UpdateBackupTimerCommand"))
        emit signalUpdateBackupTimer();
    if (cmd->finishesLater())
        holdUntilFinished(socket, cmd.release());
}

// A client sends its next request as soon as the last one's bytes are taken
// and tells the replies apart by their order alone; it also counts on each
// request seeing the writes it sent before. So the connection's next
// requests wait, parsed or unread, until this command has finished. The
// hold is known by a serial: a command that finishes twice, or is deleted
// after it finished, never lets a later request's hold go.
void LocalServer::holdUntilFinished(QTcpSocket* socket, Command* later)
{
    // Outlives its connection on purpose: what the directory answered still
    // counts (the throttle, the journal) when the client has gone.
    connect(later, &Command::finished, later, &QObject::deleteLater);
    const auto client = m_clients.find(socket);
    // The command may have closed its own connection already.
    if (client == m_clients.end())
        return;
    const quint64 hold = ++m_lastHold;
    client->second->heldBy = hold;
    const QPointer<QTcpSocket> connection(socket);
    const auto release = [this, connection, hold] { releaseHold(connection, hold); };
    connect(later, &Command::finished, this, release);
    // A command deleted without finishing would otherwise stop its
    // connection for good.
    connect(later, &QObject::destroyed, this, release);
}

// The next request runs from the event loop, not within the completion that
// finished the last one: that command is still on the stack, and a reply it
// sent from another thread is delivered first.
void LocalServer::releaseHold(const QPointer<QTcpSocket>& connection, quint64 hold)
{
    if (!connection)
        return;
    const auto client = m_clients.find(connection);
    if (client == m_clients.end() || client->second->heldBy != hold)
        return;
    client->second->heldBy = 0;
    if (!client->second->turnQueued)
        queueTurn(connection);
}

void LocalServer::slotSendToClient(QIODevice* socket, QString text)
{
    // Compared as a key only: a socket that has gone is never touched.
    const auto client = m_clients.find(socket);
    if (client == m_clients.end()) {
        LOG_ERR << "write error!" << "no such connection";
        return;
    }
    auto* tcp = static_cast<QTcpSocket*>(socket);
    if (text.size() < kEncodeOnWorkerChars && client->second->replies.empty()) {
        sendFrame(tcp, CommandChannel::replyFrame(text));
        return;
    }
    const std::shared_ptr<PendingReply> reply = queueReply(tcp);
    if (!reply)
        return;
    if (text.size() >= kEncodeOnWorkerChars) {
        encodeOnWorker(tcp, reply, std::move(text));
        return;
    }
    reply->frame = CommandChannel::replyFrame(text);
    reply->ready = true;
}

void LocalServer::sendCp1251ToClient(QIODevice* socket, const QByteArray& body)
{
    const auto client = m_clients.find(socket);
    if (client == m_clients.end()) {
        LOG_ERR << "write error!" << "no such connection";
        return;
    }
    auto* tcp = static_cast<QTcpSocket*>(socket);
    if (body.size() < kReplyPieceBytes && client->second->replies.empty()) {
        sendFrame(tcp, CommandChannel::replyFrameOfBody(body));
        return;
    }
    const std::shared_ptr<PendingReply> reply = queueReply(tcp);
    if (!reply)
        return;
    reply->head = CommandChannel::replyHead(body.size());
    reply->frame = body;
    reply->ready = true;
    pumpReplies(tcp);
}

// A reply that waits behind others or goes out in pieces; none when the
// connection was closed for the replies it has left unread.
std::shared_ptr<LocalServer::PendingReply> LocalServer::queueReply(QTcpSocket* tcp)
{
    if (pendingReplyBytes(tcp, true) > m_maxPendingReplyBytes) {
        LOG_ERR << "the client reads no replies, connection closed; peer:" << tcp->peerAddress().toString();
        dropConnection(tcp);
        return nullptr;
    }
    auto reply = std::make_shared<PendingReply>();
    m_clients.find(tcp)->second->replies.push_back(reply);
    return reply;
}

// On the readers' threads, which the server waits for when it ends. The
// text is freed there too.
void LocalServer::encodeOnWorker(QTcpSocket* socket, const std::shared_ptr<PendingReply>& reply, QString text)
{
    const QPointer<QTcpSocket> connection(socket);
    m_readers.start([this, connection, reply, text = std::move(text)]() mutable {
        QByteArray frame = CommandChannel::replyFrame(text);
        text = QString();
        QMetaObject::invokeMethod(
            this,
            [this, connection, reply, frame = std::move(frame)]() mutable {
                reply->frame = std::move(frame);
                reply->ready = true;
                // A connection that closed meanwhile took its replies along.
                if (connection)
                    pumpReplies(connection);
            },
            Qt::QueuedConnection);
    });
}

// A long frame goes to the socket a piece at a time, each once the socket
// has written the one before: handed over whole, it would be copied into the
// socket's buffer on this thread, all at once.
void LocalServer::pumpReplies(QTcpSocket* socket)
{
    const auto found = m_clients.find(socket);
    if (found == m_clients.end() || found->second->pumping)
        return;
    found->second->pumping = true;
    qint64 handed = 0;
    for (;;) {
        // Looked up afresh: a dropped connection takes its client along.
        const auto client = m_clients.find(socket);
        if (client == m_clients.end())
            return;
        std::deque<std::shared_ptr<PendingReply>>& replies = client->second->replies;
        if (replies.empty() || !replies.front()->ready || socket->bytesToWrite() >= kReplyPieceBytes) {
            client->second->pumping = false;
            return;
        }
        if (handed >= kReplyBytesPerTurn) {
            client->second->pumping = false;
            // The network took every piece at once, so no bytesWritten comes.
            const QPointer<QTcpSocket> connection(socket);
            QMetaObject::invokeMethod(
                this, [this, connection] { if (connection) pumpReplies(connection); }, Qt::QueuedConnection);
            return;
        }
        const std::shared_ptr<PendingReply> reply = replies.front();
        if (!reply->admitted) {
            if (!admitReply(socket, reply->head.size() + reply->frame.size()))
                return;
            reply->admitted = true;
            if (!reply->head.isEmpty() && !SocketWrite::writeNow(socket, reply->head))
                LOG_ERR << "write error!";
        }
        const int size = int(qMin<qint64>(kReplyPieceBytes, reply->frame.size() - reply->sent));
        if (!SocketWrite::writeNow(socket, QByteArray::fromRawData(reply->frame.constData() + reply->sent, size))) {
            LOG_ERR << "write error!";
            reply->sent = reply->frame.size();
        } else {
            reply->sent += size;
        }
        handed += size;
        if (reply->sent == reply->frame.size() && m_clients.count(socket) != 0) {
            const auto owner = m_clients.find(socket);
            if (!owner->second->replies.empty() && owner->second->replies.front() == reply)
                owner->second->replies.pop_front();
        }
    }
}

// The bounds of waiting replies, asked before a reply's first byte goes out;
// false when the connection was closed.
bool LocalServer::admitReply(QTcpSocket* tcp, qint64 bytes)
{
    if (pendingReplyBytes(tcp, false) > m_maxPendingReplyBytes) {
        LOG_ERR << "the client reads no replies, connection closed; peer:"
                << tcp->peerAddress().toString();
        dropConnection(tcp);
        return false;
    }
    return makeRoomForReply(tcp, bytes);
}

void LocalServer::sendFrame(QTcpSocket* tcp, const QByteArray& frame)
{
    if (!admitReply(tcp, frame.size()))
        return;
    // Hands the network what it takes now, without waiting: what stays
    // pending is what the client has not read.
    if (!SocketWrite::writeNow(tcp, frame)) {
        LOG_ERR << "write error!";
        return;
    }
    tcp->flush();
}

// What the socket still holds and what of the admitted frames it has not
// been handed yet; with queued, the made frames that wait behind them too.
qint64 LocalServer::pendingReplyBytes(QTcpSocket* socket, bool queued) const
{
    qint64 bytes = socket->bytesToWrite();
    const auto client = m_clients.find(socket);
    if (client == m_clients.end())
        return bytes;
    for (const std::shared_ptr<PendingReply>& reply : client->second->replies) {
        if (reply->admitted || (queued && reply->ready))
            bytes += reply->frame.size() - reply->sent;
    }
    return bytes;
}

// Many connections that each stay under the bound of one could still hold
// the server's memory together. The client that has left the most unread
// goes first; false when that is the one the reply is for.
bool LocalServer::makeRoomForReply(QTcpSocket* target, qint64 bytes)
{
    for (;;) {
        qint64 waiting = 0;
        QTcpSocket* slowest = nullptr;
        qint64 slowestWaits = 0;
        for (const auto& client : m_clients) {
            auto* socket = static_cast<QTcpSocket*>(client.first);
            const qint64 waits = pendingReplyBytes(socket, false);
            waiting += waits;
            if (!slowest || waits > slowestWaits) {
                slowest = socket;
                slowestWaits = waits;
            }
        }
        if (waiting + bytes <= m_replyBudget || !slowest || slowestWaits == 0)
            return true;
        LOG_ERR << "replies waiting over their budget, connection closed; peer:"
                << PeerLimits::key(slowest->peerAddress()).toString();
        dropConnection(slowest);
        if (slowest == target)
            return false;
    }
}

void LocalServer::slotCloseSocket()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket) {
        LOG_ERR << "socket == 0";
        return;
    }
    forget(socket);
    socket->deleteLater();
}

// Forgets the connection first, so the disconnected() that abort() emits
// finds nothing left to do.
void LocalServer::dropConnection(QTcpSocket* socket)
{
    forget(socket);
    socket->abort();
    socket->deleteLater();
}

void LocalServer::forget(QTcpSocket* socket)
{
    disconnect(socket, nullptr, this, nullptr);
    const auto client = m_clients.find(socket);
    if (client == m_clients.end())
        return;
    client->second->frameDeadline->stop();
    m_peers.remove(client->second->peer);
    m_clients.erase(client);
    m_reading.remove(socket);
}
