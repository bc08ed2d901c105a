#include "soapserver.h"

#include "SOAPServer/serverthread.h"
#include "Transfer/abstractserver.h"
#include "serversettings.h"

SOAPServer::SOAPServer(QObject* parent)
    : QTcpServer(parent)
    , m_requestBudget(ServerSettings::getSoapRequestBudgetBytes())
    , m_threads(kMaxConnections, ServerSettings::getSoapMaxConnectionsPerPeer())
    , m_waitMs(ServerSettings::getSoapWaitMs())
{
    AbstractServer::keepAccepting(this);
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

void SOAPServer::setMaxConnectionsPerPeer(int maxConnections)
{
    m_threads.setMaxPerPeer(maxConnections);
}

void SOAPServer::incomingConnection(qintptr socketDescriptor)
{
    QHostAddress peer;
    if (!m_threads.admit(socketDescriptor, "SOAP server", &peer))
        return;
    m_threads.start(new ServerThread(socketDescriptor, m_waitMs, &m_requestBudget), peer);
}
