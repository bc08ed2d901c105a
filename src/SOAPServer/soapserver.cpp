#include "soapserver.h"

#include "SOAPServer/serverthread.h"
#include "serversettings.h"

SOAPServer::SOAPServer(QObject* parent)
    : QTcpServer(parent)
    , m_threads(kMaxConnections)
    , m_waitMs(ServerSettings::getSoapWaitMs())
{
}

SOAPServer::~SOAPServer()
{
    closeConnections();
}

void SOAPServer::closeConnections()
{
    m_threads.endAll();
}

void SOAPServer::setMaxConnections(int maxConnections)
{
    m_threads.setMaxThreads(maxConnections);
}

void SOAPServer::incomingConnection(qintptr socketDescriptor)
{
    if (m_threads.isFull()) {
        ConnectionThreads::refuse(socketDescriptor, "SOAP server");
        return;
    }
    m_threads.start(new ServerThread(socketDescriptor, m_waitMs));
}
