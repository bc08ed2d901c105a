#pragma once

#include "SOAPServer/serverthread.h"
#include "Transfer/abstractserver.h"
#include "Transfer/connectionthreads.h"
#include "Transfer/framebudget.h"
#include "Transfer/replybudget.h"

#include <memory>

// The SOAP endpoint for outside systems: every accepted connection is
// served by a ServerThread of its own once the channel's Admission gives it
// a place, up to kMaxConnections at once and soap_max_connections_per_peer
// from one address. No connection proves itself (there are no sessions):
// by Admission's order of evidence it holds its place firmly from its whole
// request's coming (with its connection too, unread) until it is answered,
// and a newcomer with a whole request takes the place of one answered at
// once. A request is at most
// ServerThread::kMaxRequestBytes. Its waits last the setting soap_wait_ms
// each; the requests being read share the budget soap_request_budget_mib,
// in which a newcomer's first bytes always find room. Its answers go as the
// clients take them, what waits for a client charged to a ReplyBudget the
// command and file channels share (cmd_reply_budget_mib), and getDocuments
// spools its answers in the program's storage/temp/ folder. What its
// requests make the server write is paced per address.
class SOAPServer : public AbstractServer
{
    Q_OBJECT

public:
    // A getDocuments of every document holds its place while its pages are
    // read, and the pages of all the answers being made are read in turn on
    // the one SQL command thread: were there a few dozen places, a newcomer
    // under a flood of them would find one only once the first had been
    // made, seconds later. So the places outnumber such a flood's
    // connections (a few hundred), each of which costs its thread,
    // five descriptors (OpenFiles::kSoapPlace) and about 0.2 MiB while its
    // answer is made (a page of rows, their items, a piece of the answer).
    static constexpr int kMaxConnections = 512;

    explicit SOAPServer(QObject* parent = nullptr);
    ~SOAPServer() override;

    // The service stop, after close(): each connection ends once its request
    // under way is answered (ServerThread::finishRequest); requestsAnswered()
    // follows when the last has ended.
    void finishRequests();
    // Ends every connection at once and waits for its thread; the service
    // stop calls it after close().
    void closeConnections();
    int connectionCount() const { return m_threads.count(); }
    // Lower bounds, for tests and for the open-files limit at start.
    void setMaxConnections(int maxConnections);
    void setMaxConnectionsPerPeer(int maxConnections);
    void setGraceMs(int graceMs);
    void setMaxWaiting(int maxWaiting);
    // The budget of unread replies the other channels share; before the
    // first connection.
    void setReplyBudget(std::shared_ptr<ReplyBudget> budget);
    // Smaller pieces, for tests: rows of a page of getDocuments, bytes of a
    // piece of an answer.
    void setAnswerPieces(int pageRows, qint64 pieceBytes);
    // A longer step of the connections' waits, for tests.
    void setWaitStepMs(int stepMs);

signals:
    void requestsAnswered();

protected:
    void accepted(qintptr socketDescriptor) override;

private:
    // Before the threads: they give back to them as they end.
    FrameBudget m_requestBudget;
    std::shared_ptr<ReplyBudget> m_replyBudget;
    ServerThread::Limits m_limits;
    ConnectionThreads m_threads;
};
