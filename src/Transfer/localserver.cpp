#include "localserver.h"

#include "Commands/command.h"
#include "Commands/commandframe.h"
#include "Commands/loginplace.h"
#include "Transfer/commandchannel.h"
#include "Transfer/framereader.h"
#include "Transfer/requestevidence.h"
#include "Transfer/socketwrite.h"
#include "logging.h"
#include "pacedoutput.h"
#include "serversettings.h"
#include "sessions/sessionregistry.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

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
    // Its head has gone to the socket.
    bool begun = false;
    qint64 sent = 0;
    // What its text, and the frame being made of it, hold while a worker
    // makes the frame.
    qint64 textBytes = 0;
};

struct LocalServer::Client
{
    Client(std::unique_ptr<FrameBudget::Share> frameShare, const QHostAddress& peer, QTcpSocket* socket)
        : frames(CommandChannel::kByteOrder, std::move(frameShare))
        , peer(peer)
        , frameDeadline(new QTimer(socket))
        , pauseEnd(new QTimer(socket))
    {
        frameDeadline->setSingleShot(true);
        pauseEnd->setSingleShot(true);
        // A whole request stays counted until it has been handled.
        frames.setHoldsFrame(true);
    }

    FrameReader frames;
    // Kept: a socket forgets its peer once disconnected.
    QHostAddress peer;
    // Runs from a request's first bytes until it is whole; owned by the
    // socket, so it never outlives it.
    QTimer* frameDeadline;
    // Without a live session, its next request waits until then once one
    // has proved nothing; pauseEnd (owned by the socket) reads on.
    QDeadlineTimer pause;
    QTimer* pauseEnd;
    // Its entry among the server's login waits, while it has one.
    std::optional<LoginWaits::iterator> loginWait;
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
    // In the order connections came.
    quint64 serial = 0;
    // Its place on the channel; given back when the client is forgotten.
    std::shared_ptr<Admission::Place> place;
    // What a login on it charges before it makes its session.
    std::shared_ptr<LoginPlace> loginPlace;
    // What its unread replies hold of the budget shared by both channels.
    std::unique_ptr<ReplyBudget::Share> replyShare;
    // The session its replies last went out under and its user (0: none).
    QString session;
    qint64 user = 0;
    // Its socket has closed while requests that came whole were still to
    // run; they run with nobody to answer, in its owner's turns, and the
    // socket object is kept (its bound session with it) until they have.
    bool closing = false;
    // What the socket held unread when it closed, taken before the close
    // emptied it; bounded by the socket's read buffer.
    QByteArray unread;
    // Its place has gone to a newcomer: it takes no more requests, and
    // closes once what it was answered has gone to the network.
    bool taken = false;
};

namespace {

// A login may finish later than its connection, and than the server: both
// are asked for afresh when it charges.
class ConnectionLoginPlace : public LoginPlace
{
public:
    using Admit = std::function<bool(qint64 user)>;

    explicit ConnectionLoginPlace(Admit admit)
        : m_admit(std::move(admit))
    {
    }
    bool admitLogin(qint64 user) override { return m_admit(user); }

private:
    Admit m_admit;
};

const char* const kChannel = "command server";

Admission::Bounds commandBounds()
{
    Admission::Bounds bounds =
        Admission::bounds(kChannel, "has not logged in", ServerSettings::getCmdMaxConnections(),
                          ServerSettings::getCmdMaxConnectionsPerPeer(), ServerSettings::getLoginWaitMs());
    bounds.unprovenShare = LocalServer::kNotLoggedInShare;
    bounds.maxPerOwner = ServerSettings::getCmdMaxConnectionsPerUser();
    return bounds;
}

} // namespace

LocalServer::LocalServer(QObject* parent)
    : AbstractServer(parent, kChannel)
    , m_replyBudget(std::make_shared<ReplyBudget>(ServerSettings::getCmdReplyBudgetBytes()))
    , m_frameBudget(ServerSettings::getCmdFrameBudgetBytes(), kMaxFrameBytes)
    , m_admission(commandBounds())
    , m_watch(&m_admission,
              [](const QByteArray& head) { return RequestEvidence::ofFrame(head, CommandChannel::kByteOrder); })
    , m_frameTimeoutMs(ServerSettings::getFrameTimeoutMs())
    , m_loginWaitMs(ServerSettings::getLoginWaitMs())
{
    // Threads apart from other pools': however many large requests come at
    // once, they take this many cores and trees at a time, and other work
    // goes on. The service hands the file server the same ones.
    m_readers = std::make_shared<RequestReaders>(ServerSettings::getRequestParseThreads());
    m_loginWaitTimer.setSingleShot(true);
    connect(&m_loginWaitTimer, &QTimer::timeout, this, &LocalServer::loginWaitsDue);
    holdArrivalsFor(&m_admission);
    // Logins wait in their accounts' turns: a flood of one account's logins
    // from many addresses, or of many accounts' in turn, holds up another
    // account's login by a turn of each account, not of each address; a
    // person's own from his desk waits in his address's.
    // WaitingWatch knows a newcomer by its descriptor.
    m_admission.setTurnProbe(
        [](const void* key) { return RequestEvidence::loginTurnOf(reinterpret_cast<qintptr>(key)); });
}

LocalServer::~LocalServer()
{
    // Requests still waiting for a reader are dropped; the ones under way
    // are waited for.
    m_readers->endWorkOf(this);
    closeConnections();
}

bool LocalServer::start(quint16 port)
{
    return AbstractServer::start(port);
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
    m_replyBudget->setLimit(bytes);
}

void LocalServer::setMaxConnections(int maxConnections)
{
    m_admission.setMaxPlaces(maxConnections);
}

void LocalServer::setMaxConnectionsPerUser(int maxConnections)
{
    m_admission.setMaxPerOwner(maxConnections);
}

void LocalServer::setLoginGraceMs(int ms)
{
    m_admission.setGraceMs(ms);
}

void LocalServer::setMaxWaiting(int maxWaiting)
{
    m_admission.setMaxWaiting(maxWaiting);
}

void LocalServer::setLoginWaitMs(int ms)
{
    m_loginWaitMs = ms;
}

void LocalServer::setFrameTimeoutMs(int ms)
{
    m_frameTimeoutMs = ms;
}

void LocalServer::setUnprovenPauseMs(int ms)
{
    m_unprovenPauseMs = ms;
}

void LocalServer::setLastAnswerMs(int ms)
{
    m_lastAnswerMs = ms;
}

CmdParser* LocalServer::parser() const
{
    return m_parser ? m_parser : CmdParser::instance();
}

void LocalServer::finishRequests()
{
    m_finishing = true;
    m_admission.refuseWaiting();
    m_goneTurns.clear();
    QList<QTcpSocket*> sockets;
    for (const auto& client : m_clients)
        sockets << static_cast<QTcpSocket*>(client.first);
    for (QTcpSocket* socket : qAsConst(sockets)) {
        const auto client = m_clients.find(socket);
        if (client == m_clients.end())
            continue;
        // Nobody waits for the answers of a connection that has gone.
        if (client->second->closing)
            dropConnection(socket);
        else
            closeOnceAnswered(socket);
    }
    if (m_clients.empty())
        emit requestsAnswered();
}

void LocalServer::closeConnections()
{
    QList<QIODevice*> sockets;
    for (const auto& client : m_clients)
        sockets << client.first;
    for (QIODevice* socket : qAsConst(sockets))
        dropConnection(static_cast<QTcpSocket*>(socket));
    m_goneTurns.clear();
    m_admission.refuseWaiting();
}

// Each newcomer waits, unread, as its bare descriptor for its place; one
// whose address holds its share is refused at once. Its bytes, with its
// connection or while it waits, tell the admission what it has shown; they
// stay with the network until it has its socket.
void LocalServer::accepted(qintptr socketDescriptor)
{
    m_watch.offer(socketDescriptor, [this](qintptr descriptor, std::shared_ptr<Admission::Place> place) {
        auto* socket = new QTcpSocket(this);
        // Bounds what one connection holds before its bytes are read.
        socket->setReadBufferSize(kReadBufferSize);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            WaitingWatch::closeDescriptor(descriptor);
            return;
        }
        enter(socket, std::move(place));
    });
}

void LocalServer::enter(QTcpSocket* socket, std::shared_ptr<Admission::Place> place)
{
    // Not through sender(): it walks every connection made to this server,
    // one per client, on each call.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { beginClosing(socket); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readClient(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
        pumpReplies(socket);
        countHeldReplies(socket);
        if (m_finishing)
            closeOnceAnswered(socket);
        else
            closeTakenOnceWritten(socket, false);
    });
    auto client = std::make_unique<Client>(frameShare(socket), socket->peerAddress(), socket);
    client->serial = ++m_serial;
    // Another channel's thread may ask for the close: it is made here.
    const QPointer<QTcpSocket> connection(socket);
    client->replyShare = m_replyBudget->share(socket->peerAddress(), [this, connection] {
        QMetaObject::invokeMethod(
            this, [this, connection] { closeForReplyRoom(connection); }, Qt::QueuedConnection);
    });
    client->place = std::move(place);
    const QPointer<LocalServer> server(this);
    client->loginPlace = std::make_shared<ConnectionLoginPlace>([server, connection](qint64 user) {
        return server && connection && server->admitLogin(connection, user);
    });
    connect(client->pauseEnd, &QTimer::timeout, this, [this, socket] { endPause(socket); });
    client->place->setTake([this, connection] {
        QMetaObject::invokeMethod(
            this, [this, connection] { takeForNewcomer(connection); }, Qt::QueuedConnection);
    });
    connect(client->frameDeadline, &QTimer::timeout, this, [this, socket] {
        const auto client = m_clients.find(socket);
        if (client == m_clients.end())
            return;
        // Nothing whole waits behind a request still coming in.
        {
            const PacedOutput::Scope paced(lineOwner(socket, client->second->peer));
            LOG_ERR << "request not whole in time, connection closed; peer:"
                    << PeerLimits::key(socket->peerAddress()).toString();
        }
        dropConnection(socket);
    });
    m_clients.emplace(socket, std::move(client));
    awaitLogin(socket);
}

// One timer for the login waits of all connections: the event loop keeps its
// timers in one list, walked at each start and stop of one, and a timer per
// connection made each connection's start and end cost all the others'.
void LocalServer::awaitLogin(QTcpSocket* socket)
{
    Client& client = *m_clients.at(socket);
    if (client.loginWait)
        m_loginWaits.erase(*client.loginWait);
    const qint64 due = QDeadlineTimer(m_loginWaitMs).deadline();
    client.loginWait = m_loginWaits.emplace(due, socket);
    if (!m_loginWaitTimer.isActive() || m_loginWaits.begin()->first == due)
        m_loginWaitTimer.start(int(qMax<qint64>(0, due - QDeadlineTimer::current().deadline())));
}

void LocalServer::loginWaitsDue()
{
    const qint64 now = QDeadlineTimer::current().deadline();
    while (!m_loginWaits.empty() && m_loginWaits.begin()->first <= now) {
        QTcpSocket* socket = m_loginWaits.begin()->second;
        m_loginWaits.erase(m_loginWaits.begin());
        m_clients.at(socket)->loginWait.reset();
        closeUnlessLoggedIn(socket);
    }
    if (!m_loginWaits.empty())
        m_loginWaitTimer.start(int(qMax<qint64>(0, m_loginWaits.begin()->first - now)));
}

// The admission has counted the place as free already, and written the line.
// A client always gets the answer to a request it sent whole, a refused
// login's included: the connection closes once what it was answered has
// gone to the network, taking no request meanwhile; one whose client reads
// nothing closes once m_lastAnswerMs has passed all the same. A connection
// logged in may have sent a request since it was chosen: that one still
// runs.
void LocalServer::takeForNewcomer(QTcpSocket* socket)
{
    const auto client = m_clients.find(socket);
    if (client == m_clients.end() || client->second->closing || client->second->taken)
        return;
    client->second->taken = true;
    if (closeTakenOnceWritten(socket, false))
        return;
    // Only for a connection with answers still leaving: a timer for each
    // connection of a flood would cost every other timer's start and stop.
    const QPointer<QTcpSocket> connection(socket);
    QTimer::singleShot(m_lastAnswerMs, this, [this, connection] {
        if (connection)
            closeTakenOnceWritten(connection, true);
    });
}

// The close follows the answers; the system's unread bytes go first, or the
// close would be a reset that drops what is still on its way. True when the
// connection was closed.
bool LocalServer::closeTakenOnceWritten(QTcpSocket* socket, bool timedOut)
{
    const auto client = m_clients.find(socket);
    if (client == m_clients.end() || client->second->closing || !client->second->taken)
        return false;
    if (!timedOut && (socket->bytesToWrite() > 0 || !client->second->replies.empty()))
        return false;
    SocketWrite::dropUnread(socket);
    shutConnection(socket);
    return true;
}

// Connections that never log in would otherwise hold their slots for good,
// and a few addresses could take them all. One whose whole request waits
// for a reader, is being read or run, or holds its connection is being
// served, not waiting to log in (the administration tools send large
// requests without a session): the frame budget and the reader bound it,
// and it is looked at again once the wait has passed anew.
void LocalServer::closeUnlessLoggedIn(QTcpSocket* socket)
{
    const auto client = m_clients.find(socket);
    if (client == m_clients.end() || client->second->closing || !Command::boundSession(socket).isEmpty())
        return;
    if (m_reading.contains(socket) || client->second->heldBy != 0 || client->second->turnQueued) {
        awaitLogin(socket);
        return;
    }
    LOG_ERR_PACED(PacedOutput::ofPeer(client->second->peer), QStringLiteral("command server: no login in time"))
        << "no login in time, connection closed; peer:" << PeerLimits::key(client->second->peer).toString();
    dropConnection(socket);
}

// What the admission weighs besides the bytes taken: a request being
// handled, or waiting to be, keeps the place (a login waiting for its
// directory).
void LocalServer::notePlace(QIODevice* socket, const Client& client)
{
    client.place->setBusy(client.turnQueued || client.heldBy != 0 || m_reading.contains(socket));
}

// The login binds its session to the connection before it answers, so the
// connection's user is known by the time its replies go out; they are
// charged to that user from then on (and to the session user of each
// request, which the frame names). The admission keeps the user within
// cmd_max_connections_per_user: past it his connection silent the longest
// is closed, or, each of his busy, this login's; false then, the
// connection closing.
bool LocalServer::noteSession(QTcpSocket* socket, Client& client)
{
    const QString session = Command::boundSession(socket);
    if (session == client.session)
        return true;
    client.session = session;
    client.user = session.isEmpty() ? 0 : SessionRegistry::instance()->getSession(session).id;
    if (client.user != 0)
        client.replyShare->chargeTo(client.user);
    if (client.place->setProven(!session.isEmpty(), client.user))
        return true;
    shutConnection(socket);
    return false;
}

// Asked by the login before it makes its session, so a login past its
// user's cap changes nothing: the place is charged to him (proven once the
// session is bound, noteSession), or, his cap full with each of his busy,
// the connection is closed.
bool LocalServer::admitLogin(QTcpSocket* socket, qint64 user)
{
    const auto client = m_clients.find(socket);
    if (client == m_clients.end())
        return false;
    if (client->second->place->chargeTo(user))
        return true;
    shutConnection(socket);
    return false;
}

bool LocalServer::hasLiveSession(const QIODevice* socket)
{
    const QString session = Command::boundSession(socket);
    return !session.isEmpty() && SessionRegistry::instance()->hasSession(session);
}

// What a connection makes the server write is its address's until it has a
// live session: paced per address, and with what all peers make the server
// write. A logged-in connection's lines are written as they come.
QString LocalServer::lineOwner(const QIODevice* socket, const QHostAddress& peer)
{
    return hasLiveSession(socket) ? QString() : PacedOutput::ofPeer(peer);
}

// A request that proved nothing costs a connection without a session a
// pause before its next: what it can make the thread do is bounded as what
// it may hold is, however fast it sends.
void LocalServer::pauseUnlessProven(QTcpSocket* socket)
{
    const auto client = m_clients.find(socket);
    if (client != m_clients.end() && m_unprovenPauseMs > 0 && !hasLiveSession(socket))
        client->second->pause = QDeadlineTimer(m_unprovenPauseMs);
}

// The session is asked only while a pause runs, so a logged-in connection's
// requests cost no lookup here. A login that finished later since binds it,
// and ends the pause.
bool LocalServer::waitsForPause(QTcpSocket* socket, Client& client)
{
    if (client.pause.hasExpired())
        return false;
    if (hasLiveSession(socket)) {
        client.pause = QDeadlineTimer();
        return false;
    }
    // Nobody waits for the rest of what a gone connection without a session
    // sent past a request that proved nothing (a login retried at most):
    // kept, it would hold its address's count and its bytes for as long as
    // the pauses took.
    if (client.closing) {
        dropConnection(socket);
        return true;
    }
    // What the socket has taken in is read once the pause is over; the rest
    // stays with the network.
    socket->setReadBufferSize(FrameBudget::kSmallFrameBytes);
    if (!client.pauseEnd->isActive())
        client.pauseEnd->start(int(qMax<qint64>(1, client.pause.remainingTime())));
    return true;
}

// What came during the pause raises no readyRead of its own.
void LocalServer::endPause(QTcpSocket* socket)
{
    const auto client = m_clients.find(socket);
    if (client == m_clients.end())
        return;
    if (!client->second->closing)
        socket->setReadBufferSize(kReadBufferSize);
    if (!client->second->turnQueued && client->second->heldBy == 0 && !m_reading.contains(socket))
        queueTurn(socket);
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
    readRequests(socket);
    const auto client = m_clients.find(socket);
    if (client != m_clients.end() && !client->second->closing)
        notePlace(socket, *client->second);
}

void LocalServer::readRequests(QTcpSocket* socket)
{
    // Past the stop's start every turn ends the connection once its request
    // under way has been answered.
    if (m_finishing) {
        closeOnceAnswered(socket);
        return;
    }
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
    if (client->second->turnQueued || client->second->heldBy != 0
        || (client->second->taken && !client->second->closing))
        return;

    // A command may close this very connection (a reply it cannot take), so
    // the table is asked afresh before every request. The socket's bytes are
    // taken only once the whole frames in hand have run: bytes refused by the
    // budget then take no whole request down with them.
    for (int run = 0;;) {
        client = m_clients.find(socket);
        if (client == m_clients.end())
            return;
        if (client->second->heldBy != 0) {
            endIfClosed(socket, *client->second);
            return;
        }
        if (waitsForPause(socket, *client->second))
            return;
        if (run == kRequestsPerTurn) {
            queueTurn(socket);
            return;
        }
        FrameReader& frames = client->second->frames;
        const QHostAddress peer = client->second->peer;
        QByteArray body;
        switch (frames.next(&body)) {
        case FrameReader::NeedMore:
            switch (takeUnread(socket, *client->second)) {
            case Unread::Taken:
                continue;
            case Unread::Refused:
                return;
            case Unread::None:
                break;
            }
            if (endIfClosed(socket, *client->second))
                return;
            // Once per request, when its first part comes without its end:
            // a large request arrives in hundreds of reads, and a line for
            // each cost the channel more than reading them.
            if (frames.pendingBytes() > 0 && !client->second->frameDeadline->isActive()) {
                const PacedOutput::Scope paced(lineOwner(socket, peer));
                LOG_DBG << "not all data yet";
            }
            watchFrame(*client->second);
            return;
        case FrameReader::BadLength:
        case FrameReader::OverBudget:
            {
                const PacedOutput::Scope paced(lineOwner(socket, peer));
                LOG_ERR << "request length out of bounds, connection closed:" << frames.announcedLength()
                        << "peer:" << peer.toString();
            }
            dropConnection(socket);
            return;
        case FrameReader::Complete:
            ++run;
            client->second->frameDeadline->stop();
            // Taken whole at the close, past the bound a live connection
            // would have met as they came.
            if (client->second->closing && body.size() > FrameBudget::kSmallFrameBytes
                && holdsOnlyALogin(socket, *client->second)) {
                closeForFrames(socket, FrameBudget::Refusal::SmallOnly);
                return;
            }
            if (body.size() >= kParseOnWorkerBytes) {
                readOnWorker(socket, std::move(body), frames.takeHeldFrame());
                return;
            }
            frames.releaseFrame();
            // Four bytes each, they would otherwise cost a parse apiece.
            if (body.isEmpty()) {
                client->second->place->requestAnswered();
                logRefusal(peer, QStringLiteral("empty request"));
                pauseUnlessProven(socket);
                break;
            }
            runRequest(socket, CmdParser::readRequest(CommandChannel::requestText(body), peer));
            break;
        }
    }
}

// What the socket holds, or held when it closed, goes to the frame reader.
LocalServer::Unread LocalServer::takeUnread(QTcpSocket* socket, Client& client)
{
    QByteArray chunk;
    if (client.closing) {
        chunk = std::move(client.unread);
        client.unread = QByteArray();
    } else {
        const qint64 available = socket->bytesAvailable();
        if (available <= 0)
            return Unread::None;
        chunk = socket->read(available);
        if (chunk.size() != available) {
            LOG_ERR << "numberOfAvailableBytes != ba.size()";
            return Unread::None;
        }
        client.place->traffic(chunk.size());
    }
    if (chunk.isEmpty())
        return Unread::None;
    FrameReader& frames = client.frames;
    frames.share()->setSmallOnly(holdsOnlyALogin(socket, client));
    if (!frames.append(chunk)) {
        closeForFrames(socket, frames.share()->refusal());
        return Unread::Refused;
    }
    return Unread::Taken;
}

// The connection's next requests wait for the other connections' events.
void LocalServer::queueTurn(QTcpSocket* socket)
{
    Client& client = *m_clients.at(socket);
    if (client.turnQueued)
        return;
    client.turnQueued = true;
    if (client.closing) {
        queueGoneTurn(socket, client);
        return;
    }
    notePlace(socket, client);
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

// A gone connection's requests are its owner's work: the user it logged in
// as, or its address without a login. Each owner has one connection's turn
// at a time, so a user who leaves hundreds of connections with requests
// behind delays the others by a turn, as one connection would.
void LocalServer::queueGoneTurn(QTcpSocket* socket, const Client& client)
{
    const QString owner = client.user != 0 ? QStringLiteral("user %1").arg(client.user)
                                           : PeerLimits::key(client.peer).toString();
    m_goneTurns[owner].push_back(socket);
    if (m_goneTurnQueued)
        return;
    m_goneTurnQueued = true;
    QMetaObject::invokeMethod(this, &LocalServer::runGoneTurns, Qt::QueuedConnection);
}

void LocalServer::runGoneTurns()
{
    m_goneTurnQueued = false;
    std::vector<QPointer<QTcpSocket>> turn;
    for (auto owner = m_goneTurns.begin(); owner != m_goneTurns.end();) {
        turn.push_back(owner->second.front());
        owner->second.pop_front();
        owner = owner->second.empty() ? m_goneTurns.erase(owner) : std::next(owner);
    }
    for (const QPointer<QTcpSocket>& socket : turn) {
        if (!socket)
            continue;
        const auto client = m_clients.find(socket);
        if (client == m_clients.end())
            continue;
        client->second->turnQueued = false;
        readClient(socket);
    }
}

// Large requests come from clients that have logged in, and from the
// administration tools, which send theirs without a session from the local
// machine.
bool LocalServer::holdsOnlyALogin(QIODevice* socket, const Client& client) const
{
    return Command::boundSession(socket).isEmpty() && !CmdParser::isLoopback(client.peer);
}

// Another connection's bytes may take this one's room: the budget asks for
// the close with its lock held, and it is made from the event loop.
std::unique_ptr<FrameBudget::Share> LocalServer::frameShare(QTcpSocket* socket)
{
    const QPointer<QTcpSocket> connection(socket);
    return m_frameBudget.share(socket->peerAddress(), [this, connection] {
        QMetaObject::invokeMethod(
            this, [this, connection] { closeForFrameRoom(connection); }, Qt::QueuedConnection);
    });
}

void LocalServer::closeForFrameRoom(QTcpSocket* socket)
{
    if (socket && m_clients.count(socket) != 0)
        closeForFrames(socket, FrameBudget::Refusal::ClosedForRoom);
}

// The budget has counted a connection closed for room as given back at
// once, so its frames go with it, whole ones too; the other refusals come
// only when no whole frame is left in hand.
void LocalServer::closeForFrames(QTcpSocket* socket, FrameBudget::Refusal refusal)
{
    const QHostAddress& address = m_clients.at(socket)->peer;
    const QString owner = PacedOutput::ofPeer(address);
    const QString peer = PeerLimits::key(address).toString();
    if (refusal == FrameBudget::Refusal::SmallOnly) {
        LOG_ERR_PACED(owner, QStringLiteral("command server: a large request before login"))
            << "a request over" << FrameBudget::kSmallFrameBytes << "bytes before login, connection closed; peer:"
            << peer;
    } else {
        LOG_ERR_PACED(owner, QStringLiteral("command server: requests over their budget"))
            << (refusal == FrameBudget::Refusal::ClosedForRoom
                    ? "requests under way over their budget, the connection holding the most closed; peer:"
                    : "requests under way over their budget, connection closed; peer:")
            << peer;
    }
    dropConnection(socket);
}

// Paced per address, and with whatever else peers make the server write
// over all addresses together.
void LocalServer::logRefusal(const QHostAddress& peer, const QString& refusal)
{
    LOG_ERR_PACED(PacedOutput::ofPeer(peer), QStringLiteral("command server refuses a request"))
        << "command server refuses a request:" << qPrintable(refusal) << "peer:" << PeerLimits::key(peer).toString();
}

// The request keeps its bytes taken from the frame budget until the worker
// has freed its tree: a peer that sends large requests and leaves cannot
// queue more of them than the budget holds.
void LocalServer::readOnWorker(QTcpSocket* socket, QByteArray body, qint64 budgetHeld)
{
    m_reading.insert(socket);
    const QPointer<QTcpSocket> connection(socket);
    const QHostAddress peer = m_clients.at(socket)->peer;
    m_readers->read(
        this, [body = std::move(body)]() mutable { return CommandChannel::requestText(std::move(body)); }, peer,
        [this, connection, budgetHeld](RequestReaders::Request request) {
            QMetaObject::invokeMethod(
                this,
                [this, connection, request = std::move(request), budgetHeld]() mutable {
                    runReadRequest(connection, std::move(request), budgetHeld);
                },
                Qt::QueuedConnection);
        });
}

// Back on this thread: the command is made and run unless its connection
// has been dropped meanwhile (one that closed still runs it), then the
// connection's next request is read.
void LocalServer::runReadRequest(const QPointer<QTcpSocket>& connection,
                                 std::shared_ptr<CmdParser::Request> request, qint64 budgetHeld)
{
    if (connection && m_clients.count(connection) != 0) {
        m_reading.remove(connection);
        // A request not yet begun when the stop came is not run.
        if (!m_finishing)
            runRequest(connection, *request);
    }
    // Freeing a large tree takes a good part of the time building it took,
    // so that is left to a worker too.
    m_readers->run(this, [request = std::move(request), budget = &m_frameBudget, budgetHeld]() mutable {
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
    const Client& client = *m_clients.at(socket);
    // The administration tools send theirs without a session and are served
    // as they are; any other request that does not log in proves nothing,
    // however fast it came, and a login that does is proven by its reply.
    const bool fromTools = request.loopback && CmdParser::isLoopbackOnly(request.root);
    if (!fromTools)
        client.place->requestAnswered();
    std::unique_ptr<Command> cmd;
    {
        // No session has been looked for yet: what making the command
        // writes (a value of the request that does not fit) is its address's.
        const PacedOutput::Scope paced(PacedOutput::ofPeer(client.peer));
        cmd.reset(parser()->create(request, &session, &refusal));
    }
    if (!cmd) {
        logRefusal(client.peer, refusal);
        pauseUnlessProven(socket);
        return;
    }
    // A request naming a live session is that user's work, on a connection
    // that never logged in too: it holds a place of his cap while it waits
    // its turn and runs. With his cap full, each of his connections busy, it
    // is refused whole, as a request past its bound is: its command's
    // refusal, or, where it has none, its connection closed (the admission
    // has written the line).
    const qint64 user = CommandFrame::liveUserOf(session, socket);
    if (user != 0 && !client.place->chargeTo(user)) {
        cmd.reset(parser()->createRefused(request));
        if (!cmd) {
            shutConnection(socket);
            return;
        }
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
    CommandFrame::run(*cmd, session, socket, client.peer, client.replyShare->room(),
                      client.closing ? CommandFrame::Connection::Gone : CommandFrame::Connection::Open,
                      client.loginPlace);
    // Named, not included: the class belongs to the users subsystem.
    if (cmd->inherits("UpdateBackupTimerCommand"))
        emit signalUpdateBackupTimer();
    // A login that succeeded has bound its session by now, unless it
    // finishes later: then its binding ends the pause.
    if (user == 0 && !fromTools)
        pauseUnlessProven(socket);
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
    if (client->second->closing) {
        const PacedOutput::Scope paced(lineOwner(socket, client->second->peer));
        LOG_DBG << "reply dropped: its connection has closed";
        return;
    }
    auto* tcp = static_cast<QTcpSocket*>(socket);
    if (!noteSession(tcp, *client->second))
        return;
    const bool onWorker = text.size() >= kEncodeOnWorkerChars;
    // A frame has a byte a character; a text still to be put into one, two,
    // and the frame it becomes one more while both are there.
    const qint64 frameBytes = qint64(text.size()) + CommandChannel::kCountBytes;
    const qint64 bytes = onWorker ? qint64(text.size()) * qint64(sizeof(QChar)) + frameBytes : frameBytes;
    if (!admitReply(tcp, bytes))
        return;
    if (!onWorker && client->second->replies.empty()) {
        sendFrame(tcp, CommandChannel::replyFrame(text));
        countHeldReplies(tcp);
        return;
    }
    const std::shared_ptr<PendingReply> reply = queueReply(tcp);
    if (onWorker) {
        reply->textBytes = bytes;
        encodeOnWorker(tcp, reply, std::move(text));
    } else {
        reply->frame = CommandChannel::replyFrame(text);
        reply->ready = true;
    }
    countHeldReplies(tcp);
}

void LocalServer::sendCp1251ToClient(QIODevice* socket, const QByteArray& body)
{
    const auto client = m_clients.find(socket);
    if (client == m_clients.end()) {
        LOG_ERR << "write error!" << "no such connection";
        return;
    }
    if (client->second->closing) {
        const PacedOutput::Scope paced(lineOwner(socket, client->second->peer));
        LOG_DBG << "reply dropped: its connection has closed";
        return;
    }
    auto* tcp = static_cast<QTcpSocket*>(socket);
    if (!noteSession(tcp, *client->second))
        return;
    if (!admitReply(tcp, qint64(body.size()) + CommandChannel::kCountBytes))
        return;
    if (body.size() < kReplyPieceBytes && client->second->replies.empty()) {
        sendFrame(tcp, CommandChannel::replyFrameOfBody(body));
        countHeldReplies(tcp);
        return;
    }
    const std::shared_ptr<PendingReply> reply = queueReply(tcp);
    reply->head = CommandChannel::replyHead(body.size());
    reply->frame = body;
    reply->ready = true;
    pumpReplies(tcp);
    countHeldReplies(tcp);
}

// A reply that waits behind others or goes out in pieces.
std::shared_ptr<LocalServer::PendingReply> LocalServer::queueReply(QTcpSocket* tcp)
{
    auto reply = std::make_shared<PendingReply>();
    m_clients.find(tcp)->second->replies.push_back(reply);
    return reply;
}

// On the readers' threads, which the server waits for when it ends. The
// text is freed there too.
void LocalServer::encodeOnWorker(QTcpSocket* socket, const std::shared_ptr<PendingReply>& reply, QString text)
{
    const QPointer<QTcpSocket> connection(socket);
    m_readers->run(this, [this, connection, reply, text = std::move(text)]() mutable {
        QByteArray frame = CommandChannel::replyFrame(text);
        text = QString();
        QMetaObject::invokeMethod(
            this,
            [this, connection, reply, frame = std::move(frame)]() mutable {
                reply->frame = std::move(frame);
                reply->ready = true;
                // A connection that closed meanwhile took its replies along.
                if (!connection)
                    return;
                pumpReplies(connection);
                countHeldReplies(connection);
                closeTakenOnceWritten(connection, false);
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
                this,
                [this, connection] {
                    if (!connection)
                        return;
                    pumpReplies(connection);
                    countHeldReplies(connection);
                    closeTakenOnceWritten(connection, false);
                },
                Qt::QueuedConnection);
            return;
        }
        const std::shared_ptr<PendingReply> reply = replies.front();
        if (!reply->begun) {
            reply->begun = true;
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

// The bounds of waiting replies, asked before the server keeps a reply:
// one connection's and the budget both channels share. False when the
// connection was closed.
bool LocalServer::admitReply(QTcpSocket* tcp, qint64 bytes)
{
    if (heldReplyBytes(tcp) > m_maxPendingReplyBytes) {
        {
            const PacedOutput::Scope paced(lineOwner(tcp, m_clients.at(tcp)->peer));
            LOG_ERR << "the client reads no replies, connection closed; peer:"
                    << tcp->peerAddress().toString();
        }
        shutConnection(tcp);
        return false;
    }
    if (m_clients.at(tcp)->replyShare->take(bytes))
        return true;
    closeForReplyRoom(tcp);
    return false;
}

void LocalServer::sendFrame(QTcpSocket* tcp, const QByteArray& frame)
{
    // Hands the network what it takes now, without waiting: what stays
    // pending is what the client has not read.
    if (!SocketWrite::writeNow(tcp, frame)) {
        LOG_ERR << "write error!";
        return;
    }
    tcp->flush();
}

// What the socket still holds and every reply behind it, the ones still
// being made included.
qint64 LocalServer::heldReplyBytes(QTcpSocket* socket) const
{
    qint64 bytes = socket->bytesToWrite();
    const auto client = m_clients.find(socket);
    if (client == m_clients.end())
        return bytes;
    for (const std::shared_ptr<PendingReply>& reply : client->second->replies) {
        if (!reply->ready)
            bytes += reply->textBytes;
        else
            bytes += (reply->begun ? 0 : reply->head.size()) + reply->frame.size() - reply->sent;
    }
    return bytes;
}

// After every reply kept, written or sent on, the budget learns what the
// connection holds now.
void LocalServer::countHeldReplies(QTcpSocket* socket)
{
    const auto client = m_clients.find(socket);
    if (client != m_clients.end())
        client->second->replyShare->hold(heldReplyBytes(socket));
}

// To make room for a reply or a listing, the budget closes the largest
// connections, of either channel, of the user (or address) that has left the
// most unread; when this one, it is closed here.
void LocalServer::closeForReplyRoom(QTcpSocket* socket)
{
    if (!socket)
        return;
    const auto client = m_clients.find(socket);
    // One that has closed holds no replies.
    if (client == m_clients.end() || client->second->closing)
        return;
    {
        const PacedOutput::Scope paced(lineOwner(socket, client->second->peer));
        LOG_ERR << "replies waiting over their budget, connection closed; peer:"
                << PeerLimits::key(socket->peerAddress()).toString();
    }
    shutConnection(socket);
}

void LocalServer::slotCloseSocket()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket) {
        LOG_ERR << "socket == 0";
        return;
    }
    beginClosing(socket);
}

// The server closes a connection for what it holds or for its user's cap.
// Its whole requests still run when it has a live session: a client that
// logged in sent them meaning them. Without one they could only be logins,
// and go with it.
void LocalServer::shutConnection(QTcpSocket* socket)
{
    const QString session = Command::boundSession(socket);
    if (!session.isEmpty() && SessionRegistry::instance()->hasSession(session))
        beginClosing(socket);
    else
        dropConnection(socket);
}

// A client sends a deletion behind a listing and closes at once, counting on
// it being made. So the requests that came whole before the connection closed
// still run, in order, each after the one before has finished, as if it were
// there; their commands find it gone from the start, so work that only answers
// drops itself and changes are made whole. A frame the close cut off is
// dropped. The connection keeps its place under the caps, and its turns,
// until then: peers that send and leave pile up no more than they could
// while connected.
void LocalServer::beginClosing(QTcpSocket* socket)
{
    const auto found = m_clients.find(socket);
    if (found == m_clients.end()) {
        socket->deleteLater();
        return;
    }
    Client& client = *found->second;
    if (client.closing)
        return;
    // One whose place went to a newcomer, leaving before its answers had
    // gone, is closed as it would have been once they had.
    if (m_finishing || (client.taken && !hasLiveSession(socket))) {
        dropConnection(socket);
        return;
    }
    // Before abort(), which empties the socket's buffer.
    client.unread = socket->read(socket->bytesAvailable());
    client.closing = true;
    disconnect(socket, nullptr, this, nullptr);
    client.frameDeadline->stop();
    socket->abort();
    client.replies.clear();
    client.replyShare->hold(0);
    if (endIfClosed(socket, client))
        return;
    // Its place is free at once; what it left counts in the frame budget,
    // where its address's share bounds it, until it has run. Several whole
    // requests are no login's worth of bytes: each is checked as it runs.
    client.place->leaveWithWork();
    client.frames.share()->setSmallOnly(false);
    if (!client.frames.append(std::exchange(client.unread, QByteArray()))) {
        closeForFrames(socket, client.frames.share()->refusal());
        return;
    }
    if (!client.turnQueued && client.heldBy == 0 && !m_reading.contains(socket))
        queueTurn(socket);
}

// A closed connection is forgotten once no whole request of it waits; a
// command of it still under way outlives it.
bool LocalServer::endIfClosed(QTcpSocket* socket, const Client& client)
{
    if (!client.closing || m_reading.contains(socket) || client.frames.holdsWholeFrame(client.unread))
        return false;
    forget(socket);
    socket->deleteLater();
    return true;
}

// Forgets the connection first, so the disconnected() that abort() emits
// finds nothing left to do.
void LocalServer::dropConnection(QTcpSocket* socket)
{
    forget(socket);
    socket->abort();
    socket->deleteLater();
}

// What the client sent past its request under way is not read: it closes
// with the connection.
void LocalServer::closeOnceAnswered(QTcpSocket* socket)
{
    const auto client = m_clients.find(socket);
    if (client == m_clients.end())
        return;
    if (client->second->heldBy != 0 || m_reading.contains(socket) || !client->second->replies.empty()
        || socket->bytesToWrite() > 0)
        return;
    dropConnection(socket);
}

void LocalServer::forget(QTcpSocket* socket)
{
    disconnect(socket, nullptr, this, nullptr);
    const auto client = m_clients.find(socket);
    if (client == m_clients.end())
        return;
    client->second->frameDeadline->stop();
    client->second->pauseEnd->stop();
    if (client->second->loginWait)
        m_loginWaits.erase(*client->second->loginWait);
    // Its place goes with it, and a waiting newcomer takes it.
    m_clients.erase(client);
    m_reading.remove(socket);
    if (m_finishing && m_clients.empty())
        emit requestsAnswered();
}
