#pragma once

#include "Transfer/connectionthreads.h"
#include "Transfer/framebudget.h"

#include <QTcpServer>

// The SOAP endpoint for outside systems: every accepted connection is
// served by a ServerThread of its own, up to kMaxConnections at once and
// soap_max_connections_per_peer from one address (more are refused). Its
// waits last the setting soap_wait_ms each; the requests being read share
// the budget soap_request_budget_mib.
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

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    // Before the threads: they give back to it as they end.
    FrameBudget m_requestBudget;
    ConnectionThreads m_threads;
    int m_waitMs;
};
