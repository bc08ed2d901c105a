#pragma once

#include "Transfer/abstractserver.h"
#include "Transfer/connectionthreads.h"

class CmdParser;

// The file channel: every accepted connection gets a DataTransfer thread of
// its own, up to kMaxConnections at once (more are refused). Connections
// silent for longer than the setting file_idle_timeout_ms are closed.
class FileServerTcp : public AbstractServer
{
    Q_OBJECT

public:
    static constexpr int kMaxConnections = 256;

    explicit FileServerTcp(QObject* parent = nullptr);
    ~FileServerTcp() override;

    // Ends every connection and waits for its thread; the service stop calls
    // it after close().
    void closeConnections();
    int connectionCount() const { return m_threads.count(); }

    // For tests: the parser of the commands' requests (not owned), a lower
    // bound on the connections.
    void setParser(CmdParser* parser);
    void setMaxConnections(int maxConnections);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    ConnectionThreads m_threads;
    int m_idleTimeoutMs;
    CmdParser* m_parser = nullptr;
};
