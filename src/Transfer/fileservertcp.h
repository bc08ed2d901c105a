#pragma once

#include "Transfer/abstractserver.h"
#include "Transfer/connectionthreads.h"
#include "Transfer/datatransfer.h"
#include "Transfer/framebudget.h"
#include "Transfer/replybudget.h"
#include "Transfer/requestreaders.h"

#include <memory>

class CmdParser;

// The file channel: every accepted connection gets a DataTransfer thread of
// its own, once the channel's Admission gives it a place: up to
// kMaxConnections at once and file_max_connections_per_peer from one
// address. A connection is unproven until its command has found the live
// session its opening frame names (a client update, a text request without
// a session never are). Who enters and whose place goes follows the order
// of evidence of Admission: a newcomer is ranked by its opening frame,
// whole or in part, before it is read. A
// proven one is charged to its session's user, who holds at most
// file_max_connections_per_user, busy ones included (past it, that user's
// connection silent the longest is closed, or, each of his busy, the new one
// is refused); while newcomers wait, one that has moved nothing either way
// for kProvenIdleMs may be taken, unless a change of it runs, and then the
// least recently moved of a user holding more than Admission::kClientPlaces.
// A transfer that moves (its file's bytes, Admission::kTrickleBytesPerSecond
// or more) is never taken, a client update without a session included.
// When none may be taken, nor may become so, the newcomer is refused.
// Connections silent for longer than the setting file_idle_timeout_ms are
// closed, and so are those whose opening frame does not begin within
// file_opening_wait_ms or is not whole within frame_timeout_ms. Opening
// frames under way share the budget file_frame_budget_mib, one connection or
// one address at most half of it (at least a frame of the largest size);
// when it is full, the connection holding the most is closed, and the first
// FrameBudget::kSmallFrameBytes of any opening frame always find room
// (DataTransfer). A text request over that is read only for a live session,
// and one of RequestReaders::kLargeRequestBytes or more on the reader
// threads the command server shares (request_parse_threads;
// TextDataCommand). Text answers not yet read take from the budget of unread
// replies, which the command server shares (cmd_reply_budget_mib).
class FileServerTcp : public AbstractServer
{
    Q_OBJECT

public:
    static constexpr int kMaxConnections = 256;
    // Well past a client's pause between the chunks it asks for or sends:
    // a proven transfer silent this long has stopped, and its place may be
    // taken while newcomers wait.
    static constexpr int kProvenIdleMs = 10000;

    explicit FileServerTcp(QObject* parent = nullptr);
    ~FileServerTcp() override;

    // The service stop, after close(): no connection takes a new request,
    // each ends once its request under way has finished and been answered
    // (DataTransfer::finishRequest); requestsAnswered() follows when the
    // last has ended.
    void finishRequests();
    // Copies still running stop at their next document and are undone
    // (FileCopier), so the stop keeps its bound.
    void stopCopies();
    // Ends every connection and waits for its thread; the service stop calls
    // it after close().
    void closeConnections();
    int connectionCount() const { return m_threads.count(); }

    // For tests: the parser of the commands' requests (not owned); lower
    // bounds on the connections, for tests and the open-files limit at start.
    void setParser(CmdParser* parser);
    void setMaxConnections(int maxConnections);
    // The budget of unread replies to share with the command server, in
    // place of one of its own; before the server accepts connections.
    void setReplyBudget(std::shared_ptr<ReplyBudget> budget);
    void setMaxConnectionsPerPeer(int maxConnections);
    void setMaxConnectionsPerUser(int maxConnections);
    void setProvenIdleMs(int idleMs);
    void setGraceMs(int graceMs);
    void setMaxWaiting(int maxWaiting);
    // How long what a connection ended from outside was answered may hold
    // up its close (SocketWrite::kLastAnswerMs); for connections that come
    // from now on.
    void setLastAnswerMs(int ms);
    // The reader threads to share with the command server, in place of its
    // own; before the server accepts connections.
    void setRequestReaders(std::shared_ptr<RequestReaders> readers);

signals:
    void requestsAnswered();

protected:
    void accepted(qintptr socketDescriptor) override;

private:
    // Before the threads: they give back to them as they end.
    FrameBudget m_openingBudget;
    std::shared_ptr<ReplyBudget> m_replyBudget;
    std::shared_ptr<RequestReaders> m_requestReaders;
    ConnectionThreads m_threads;
    DataTransfer::Limits m_limits;
    CmdParser* m_parser = nullptr;
};
