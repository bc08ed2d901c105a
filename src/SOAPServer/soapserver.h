#pragma once

#include "Transfer/connectionthreads.h"
#include "Transfer/framebudget.h"

#include <QTcpServer>

// The SOAP endpoint for outside systems: every accepted connection is
// served by a ServerThread of its own once the channel's Admission gives it
// a place, up to kMaxConnections at once and soap_max_connections_per_peer
// from one address. A connection holds its place firmly only while its
// request is being answered: when the channel is full, a newcomer takes the
// place of the oldest other one of the address holding the most such, once
// it has had its grace and sends nothing or has stalled, and waits
// meanwhile. Its waits last the setting soap_wait_ms each; the requests
// being read share the budget soap_request_budget_mib.
class SOAPServer : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr int kMaxConnections = 32;

    explicit SOAPServer(QObject* parent = nullptr);
    ~SOAPServer() override;

    // Ends every connection at once and waits for its thread; the service
    // stop calls it after close().
    void closeConnections();
    int connectionCount() const { return m_threads.count(); }
    // Lower bounds for tests.
    void setMaxConnections(int maxConnections);
    void setMaxConnectionsPerPeer(int maxConnections);
    void setGraceMs(int graceMs);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    // Before the threads: they give back to it as they end.
    FrameBudget m_requestBudget;
    ConnectionThreads m_threads;
    int m_waitMs;
};
