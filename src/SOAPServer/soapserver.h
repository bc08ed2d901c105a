#pragma once

#include "SOAPServer/serverthread.h"
#include "Transfer/abstractserver.h"
#include "Transfer/connectionthreads.h"
#include "Transfer/framebudget.h"
#include "Transfer/replybudget.h"

#include <QTimer>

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
// command and file channels share (cmd_reply_budget_mib). getDocuments'
// answers are made a few at a time (AnswerTurns: those waiting their turn
// hold at most half the places with those being made) and spooled in the
// program's storage/temp/ folder within soap_spool_budget_mib, in room
// borrowed from the users' uploads and given back to them (SpoolBudget).
// What its requests make the server write is paced per address.
class SOAPServer : public AbstractServer
{
    Q_OBJECT

public:
    // Enough for a flood's answers being sent to readers that keep the
    // floor, beside the few being made or waiting their turn, to leave
    // places to a quiet request; each costs its thread, five descriptors
    // (OpenFiles::kSoapPlace) and about 0.2 MiB while its answer is made or
    // sent (a page of rows, their items, a piece of the answer).
    static constexpr int kMaxConnections = 512;
    // How often the spools look whether the volume keeps what the uploads
    // need: the databases or a backup that write find their room again
    // within it (an upload tells them at once).
    static constexpr int kVolumeLookMs = 250;

    explicit SOAPServer(QObject* parent = nullptr);
    ~SOAPServer() override;

    // The service stop, after close(): each connection ends once its request
    // under way is answered, answers not yet begun dropped
    // (ServerThread::finishRequest); requestsAnswered() follows when the
    // last has ended.
    void finishRequests();
    // Ends every connection at once and waits for its thread; the service
    // stop calls it after close().
    void closeConnections();
    int connectionCount() const { return m_threads.count(); }
    // Answers of getDocuments being made or waiting their turn.
    int answersInTurns() const { return m_turns.making() + m_turns.waiting(); }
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
    // Other turns of answers being made, for tests.
    void setAnswerTurns(int atOnce, int waiting);
    // Another budget of the spools, before the first connection (tests).
    void setSpoolBudget(std::shared_ptr<SpoolBudget> budget);
    // A reader's floor other than WorkTurns', for tests.
    void setReaderPace(const ReaderPace::Bounds& pace);

signals:
    void requestsAnswered();

protected:
    void accepted(qintptr socketDescriptor) override;

private:
    // Before the threads: they give back to them as they end.
    FrameBudget m_requestBudget;
    std::shared_ptr<ReplyBudget> m_replyBudget;
    AnswerTurns m_turns;
    std::shared_ptr<SpoolBudget> m_spoolBudget;
    QTimer m_volumeLook;
    ServerThread::Limits m_limits;
    ConnectionThreads m_threads;
};
