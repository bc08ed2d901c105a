#pragma once

#include "CmdParser/cmdparser.h"
#include "Transfer/abstractserver.h"
#include "Transfer/admission.h"
#include "Transfer/framebudget.h"
#include "Transfer/framereader.h"
#include "Transfer/replybudget.h"
#include "Transfer/requestreaders.h"
#include "Transfer/socketwrite.h"
#include "Transfer/waitingwatch.h"

#include <QIODevice>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <unordered_map>

class Command;
class LoginPlace;
class QTcpSocket;

// The command channel. Each connection's bytes are cut into request frames;
// each request is read by the command parser, its command runs at once on
// the main thread, and every reply it emits goes back on the same connection,
// in order. Requests that arrive in pieces or together are all answered.
//
// One connection, one request at a time: while a command that finishes
// later (Command::finishesLater) has not finished, its connection's next
// requests wait, parsed or unread, and then run in order, so that replies
// leave in request order and each request sees the writes sent before it.
// Other connections are not held. A command deleted without finishing lets
// its connection go on as well; one that never finishes stops its
// connection's requests until the client closes it.
//
// When a connection closes, the requests that had come whole (frames read,
// frames still in the socket's buffer, a request being read on a worker)
// still run, in order, each after the one before has finished, with their
// commands seeing the connection gone from the start and their replies going
// nowhere; then the connection is forgotten. A frame cut off by the close is
// dropped. Such a connection holds no place under cmd_max_connections: it
// gives it back at the close, stays counted for its address (and for its
// user) until its requests have run, and its bytes stay in the frame budget.
// The gone connections of one user (or, without a session, of one address)
// run in that owner's turns: one connection's turn per owner at a time, so
// one owner's backlog delays the others by a turn. So do the requests of a
// connection the server closes, unless it has a live session (a connection
// that logged in, closed for its replies or its user's cap), or it was
// closed for the frame budget's room, which has counted its bytes as given
// back.
//
// A request of kParseOnWorkerBytes or more is read (decoded, scanned and
// parsed into its tree) on the reader threads it shares with the file
// channel (RequestReaders), as the largest take seconds; its
// connection's next request waits until its command has run, while the
// other connections are served. Such a request counts against the frame
// budget until the worker has freed its tree.
//
// No slot waits on a socket: a reply goes to the network as far as it takes
// it at once, the rest is written by the event loop, so one client that
// stops reading never holds up the others. A connection is closed when its
// peer announces a request longer than kMaxFrameLength, or when more than
// kMaxPendingReplyBytes of earlier replies still wait for it to read.
//
// No peer can take what the others need: the server holds at most
// cmd_max_connections connections, cmd_max_connections_per_peer from one
// address; the requests under way on all of them hold at most
// cmd_frame_budget_mib, one connection or one address at most half of it
// (at least one request of the largest size), and a connection that has not
// logged in, unless from the local machine, at most
// FrameBudget::kSmallFrameBytes: bytes past those close their connection.
// When the budget is full, the connection of the address holding the most
// that holds the most is closed, not the one whose bytes came, and the first
// kSmallFrameBytes of any connection's request always find room
// (FrameBudget). A request whose first bytes have come must be whole within
// frame_timeout_ms; replies waiting for clients that read slowly hold at most
// cmd_reply_budget_mib together with the file channel's text replies and
// the listings being built for either (a ReplyBudget the two servers share:
// past it, the user, or the address without a session, that has left the
// most unread loses connections, its largest first). A connection may stay idle between
// requests for as long as its client likes once it has logged in: clients
// keep their sessions that way; one that has not logged in within
// login_wait_ms is closed, unless a whole request of it is then waiting for
// a reader, being read or being run (it is looked at again a wait later).
//
// Who holds a place is the channel's Admission, by its order of evidence:
// a newcomer is ranked by the frame in its socket (nothing, a part, a whole
// login), a place by what it has shown since (a whole request that is no
// login proves nothing, the administration tools' requests from the local
// machine aside); connections that have not logged in take at most
// kNotLoggedInShare of the places. A connection that has logged in is
// closed for a newcomer only when its user holds more than
// Admission::kClientPlaces of them, the one idle the longest, never for a
// newcomer that has sent nothing, and never while a request of it is
// handled. One whose place goes takes no more requests and closes once what
// it was answered has gone to the network, within SocketWrite::kLastAnswerMs.
// A connection is charged to the user it logged in as, and to the user whose
// session a request of it names (logged in or not): one user holds at most
// cmd_max_connections_per_user; past it his connection silent the longest
// closes, or, each of his busy, the new one is refused (a login's
// connection closed, a request answered as one past its bound, or closed
// where it has no such answer).
//
// A connection's complete requests run kRequestsPerTurn at a time, with the
// event loop in between, so a peer that sends thousands at once (empty
// frames cost it four bytes each) delays the others by a turn, not by all of
// them. A connection without a live session gets no more of the thread than
// a login needs: once a request of it has proved nothing (an empty one, one
// that makes no command, a login refused, any other that acts under no live
// session; the administration tools' requests from the local machine
// aside), its next one runs kUnprovenPauseMs later at the soonest, its bytes
// left with the network meanwhile, which holds the peer back (one that has
// closed is forgotten there, with what it sent); so hundreds of such
// connections streaming requests cost the others a request a second each,
// and a client retrying a login waits a moment. Requests that make no
// command are logged paced per peer.
//
// A login is charged to its user's cap before its session is made
// (LoginPlace): refused there, it displaces no older session of his and
// journals nothing, and its connection is closed. A request refused at its
// user's cap whose command has no refusal answer closes its connection, as
// the client would wait for an answer for good.
//
// A reply of kEncodeOnWorkerChars or more (a folder of tens of thousands of
// entries) is put into its wire form on a worker and handed to the socket
// kReplyPieceBytes at a time as the socket writes; the connection's later
// replies wait behind it, so each connection gets its replies in order.
class LocalServer : public AbstractServer
{
    Q_OBJECT

public:
    static constexpr int kParseOnWorkerBytes = RequestReaders::kLargeRequestBytes;
    static constexpr qint64 kMaxPendingReplyBytes = 64 * 1024 * 1024;
    // What a connection takes from the network before its slot reads it.
    static constexpr qint64 kReadBufferSize = 1024 * 1024;
    static constexpr int kRequestsPerTurn = 8;
    // What a connection without a live session waits between its requests,
    // once one has proved nothing.
    static constexpr int kUnprovenPauseMs = 1000;
    static constexpr int kEncodeOnWorkerChars = 1024 * 1024;
    static constexpr qint64 kReplyPieceBytes = 1024 * 1024;
    static constexpr qint64 kReplyBytesPerTurn = 8 * kReplyPieceBytes;
    // Of every Admission::kShareOf connections, at most this many have not
    // logged in.
    static constexpr int kNotLoggedInShare = 3;

    explicit LocalServer(QObject* parent = nullptr);
    ~LocalServer() override;

    // AbstractServer::start, then accepts connections. Once per server.
    bool start(quint16 port);
    // The service stop, after close(): no new request is read or run (those
    // that wait are dropped, and so are those a closed connection had still
    // to run); a connection whose command is under way closes once it has
    // finished and its replies have gone to the network, the others at once.
    // requestsAnswered() follows when the last has closed.
    void finishRequests();
    int connectionCount() const { return int(m_clients.size()); }
    // Drops every connection; a request under way is discarded, and so are
    // those a closed connection had still to run. The service stop calls it
    // after finishRequests() and its wait.
    void closeConnections();

    // The server asks CmdParser::instance() unless a test hands in a parser
    // of its own (not owned).
    void setParser(CmdParser* parser);
    // Lower bounds, for tests and for the open-files limit at start.
    void setMaxPendingReplyBytes(qint64 bytes);
    void setReplyBudget(qint64 bytes);
    void setMaxConnections(int maxConnections);
    void setMaxConnectionsPerUser(int maxConnections);
    void setLoginGraceMs(int ms);
    void setMaxWaiting(int maxWaiting);
    // For connections that come from now on.
    void setLoginWaitMs(int ms);
    // For requests that begin from now on.
    void setFrameTimeoutMs(int ms);
    // 0 lets every request of a connection without a session run at once,
    // for the tests of other bounds.
    void setUnprovenPauseMs(int ms);
    // How long what a connection whose place was taken was answered may
    // hold up its close (SocketWrite::kLastAnswerMs); a test of a slow
    // reader sets more.
    void setLastAnswerMs(int ms);

    // The budget of unread replies, for the file server to share.
    std::shared_ptr<ReplyBudget> replyBudget() const { return m_replyBudget; }
    // The reader threads, for the file server to share.
    std::shared_ptr<RequestReaders> requestReaders() const { return m_readers; }

signals:
    void requestsAnswered();

public slots:
    void slotReadClient();
    // Sends one reply frame; the receiver of every command's signalSendCmd.
    // A socket that is no longer connected gets nothing.
    void slotSendToClient(QIODevice* socket, QString text);
    void slotCloseSocket();

protected:
    void accepted(qintptr socketDescriptor) override;

private:
    struct Client;
    struct PendingReply;
    enum class Unread { Taken, None, Refused };

    void enter(QTcpSocket* socket, std::shared_ptr<Admission::Place> place);
    void takeForNewcomer(QTcpSocket* socket);
    bool closeTakenOnceWritten(QTcpSocket* socket, bool timedOut);
    void notePlace(QIODevice* socket, const Client& client);
    bool holdsOnlyALogin(QIODevice* socket, const Client& client) const;
    std::unique_ptr<FrameBudget::Share> frameShare(QTcpSocket* socket);
    void closeForFrameRoom(QTcpSocket* socket);
    void closeForFrames(QTcpSocket* socket, FrameBudget::Refusal refusal);
    bool noteSession(QTcpSocket* socket, Client& client);
    bool admitLogin(QTcpSocket* socket, qint64 user);
    static bool hasLiveSession(const QIODevice* socket);
    static QString lineOwner(const QIODevice* socket, const QHostAddress& peer);
    void pauseUnlessProven(QTcpSocket* socket);
    bool waitsForPause(QTcpSocket* socket, Client& client);
    void endPause(QTcpSocket* socket);
    void closeForReplyRoom(QTcpSocket* socket);
    void countHeldReplies(QTcpSocket* socket);
    qint64 heldReplyBytes(QTcpSocket* socket) const;
    void sendCp1251ToClient(QIODevice* socket, const QByteArray& body);
    std::shared_ptr<PendingReply> queueReply(QTcpSocket* socket);
    void encodeOnWorker(QTcpSocket* socket, const std::shared_ptr<PendingReply>& reply, QString text);
    void pumpReplies(QTcpSocket* socket);
    bool admitReply(QTcpSocket* socket, qint64 bytes);
    void sendFrame(QTcpSocket* socket, const QByteArray& frame);
    void watchFrame(Client& client);
    void readClient(QTcpSocket* socket);
    void readRequests(QTcpSocket* socket);
    Unread takeUnread(QTcpSocket* socket, Client& client);
    void readOnWorker(QTcpSocket* socket, QByteArray body, qint64 budgetHeld);
    void runReadRequest(const QPointer<QTcpSocket>& connection, std::shared_ptr<CmdParser::Request> request,
                        qint64 budgetHeld);
    void runRequest(QTcpSocket* socket, const CmdParser::Request& request);
    void holdUntilFinished(QTcpSocket* socket, Command* later);
    void releaseHold(const QPointer<QTcpSocket>& connection, quint64 hold);
    void queueTurn(QTcpSocket* socket);
    void queueGoneTurn(QTcpSocket* socket, const Client& client);
    void runGoneTurns();
    void awaitLogin(QTcpSocket* socket);
    void loginWaitsDue();
    void closeUnlessLoggedIn(QTcpSocket* socket);
    void logRefusal(const QHostAddress& peer, const QString& refusal);
    void shutConnection(QTcpSocket* socket);
    void beginClosing(QTcpSocket* socket);
    bool endIfClosed(QTcpSocket* socket, const Client& client);
    void dropConnection(QTcpSocket* socket);
    void closeOnceAnswered(QTcpSocket* socket);
    void forget(QTcpSocket* socket);
    CmdParser* parser() const;

    // Before the connections, which hold shares of them and places.
    std::shared_ptr<ReplyBudget> m_replyBudget;
    FrameBudget m_frameBudget;
    Admission m_admission;
    // After the admission: it refuses the waiting as it goes.
    WaitingWatch m_watch;
    // The connections with their frames under way.
    std::unordered_map<QIODevice*, std::unique_ptr<Client>> m_clients;
    // Gives connections their order: the oldest go first.
    quint64 m_serial = 0;
    int m_frameTimeoutMs;
    int m_loginWaitMs;
    int m_unprovenPauseMs = kUnprovenPauseMs;
    int m_lastAnswerMs = SocketWrite::kLastAnswerMs;
    // The connections whose request is being read on a worker.
    QSet<QIODevice*> m_reading;
    // The serial of the last hold of a connection by a command that
    // finishes later.
    quint64 m_lastHold = 0;
    // Shared with the file server. Declared after the budget: the server's
    // work on them ends (and gives back what its requests hold) before the
    // budget goes.
    std::shared_ptr<RequestReaders> m_readers;
    CmdParser* m_parser = nullptr;
    qint64 m_maxPendingReplyBytes = kMaxPendingReplyBytes;
    // The gone connections whose requests wait for a turn, by owner, each
    // owner's in the order they became ready.
    std::map<QString, std::deque<QPointer<QTcpSocket>>> m_goneTurns;
    // By when each connection must have logged in; a connection's entry goes
    // with it.
    using LoginWaits = std::multimap<qint64, QTcpSocket*>;
    LoginWaits m_loginWaits;
    QTimer m_loginWaitTimer;
    bool m_goneTurnQueued = false;
    // Set by finishRequests().
    bool m_finishing = false;
};
