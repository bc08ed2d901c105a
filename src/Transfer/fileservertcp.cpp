#include "fileservertcp.h"

#include "Transfer/datatransfer.h"
#include "serversettings.h"

FileServerTcp::FileServerTcp(QObject* parent)
    : AbstractServer(parent)
    , m_threads(kMaxConnections)
    , m_idleTimeoutMs(ServerSettings::getFileIdleTimeoutMs())
{
}

FileServerTcp::~FileServerTcp()
{
    closeConnections();
}

void FileServerTcp::closeConnections()
{
    m_threads.endAll();
}

void FileServerTcp::setParser(CmdParser* parser)
{
    m_parser = parser;
}

void FileServerTcp::setMaxConnections(int maxConnections)
{
    m_threads.setMaxThreads(maxConnections);
}

void FileServerTcp::incomingConnection(qintptr socketDescriptor)
{
    if (m_threads.isFull()) {
        ConnectionThreads::refuse(socketDescriptor, "file server");
        return;
    }
    auto* transfer = new DataTransfer(socketDescriptor, m_idleTimeoutMs);
    transfer->setParser(m_parser);
    m_threads.start(transfer);
}
