#pragma once

#include "Transfer/connectionthreads.h"

#include <QTcpServer>

// The SOAP endpoint for outside systems: every accepted connection is
// served by a ServerThread of its own, up to kMaxConnections at once (more
// are refused). Its waits last the setting soap_wait_ms each.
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
    // A lower bound for tests.
    void setMaxConnections(int maxConnections);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    ConnectionThreads m_threads;
    int m_waitMs;
};
