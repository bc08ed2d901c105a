#pragma once

#include <QHostAddress>
#include <QSemaphore>
#include <QThread>

#include "Transfer/fileservertcp.h"

class CmdParser;

// The file server with an event loop of its own, as the service's main
// thread runs it, while the benchmark's client blocks in the main thread.
class FileServerThread : public QThread
{
public:
    // parser: what builds the text requests' commands, when the benchmark
    // sends any.
    explicit FileServerThread(CmdParser* parser = nullptr)
        : m_parser(parser)
    {
    }

    // 0 when the server cannot listen.
    quint16 startServer()
    {
        start();
        m_ready.acquire();
        return m_port;
    }

protected:
    void run() override
    {
        FileServerTcp server;
        if (m_parser != nullptr)
            server.setParser(m_parser);
        if (server.listen(QHostAddress::LocalHost, 0))
            m_port = server.serverPort();
        m_ready.release();
        if (m_port != 0)
            exec();
        server.close();
        server.closeConnections();
    }

private:
    CmdParser* m_parser;
    QSemaphore m_ready;
    quint16 m_port = 0;
};
