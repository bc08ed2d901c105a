#include "soapserver.h"

#include "SOAPServer/serverthread.h"
#include "Transfer/abstractserver.h"
#include "serversettings.h"

namespace {

Admission::Bounds soapBounds()
{
    Admission::Bounds bounds;
    bounds.name = "SOAP server";
    bounds.unproven = "is not being answered";
    bounds.maxPlaces = SOAPServer::kMaxConnections;
    bounds.maxPerPeer = ServerSettings::getSoapMaxConnectionsPerPeer();
    bounds.graceMs = qMin(Admission::kGraceMs, ServerSettings::getSoapWaitMs() / 2);
    return bounds;
}

} // namespace

SOAPServer::SOAPServer(QObject* parent)
    : QTcpServer(parent)
    , m_requestBudget(ServerSettings::getSoapRequestBudgetBytes())
    , m_threads(this, soapBounds())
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

void SOAPServer::setGraceMs(int graceMs)
{
    m_threads.setGraceMs(graceMs);
}

void SOAPServer::incomingConnection(qintptr socketDescriptor)
{
    m_threads.offer(socketDescriptor, [this](qintptr descriptor, std::shared_ptr<Admission::Place> place) {
        return new ServerThread(descriptor, m_waitMs, &m_requestBudget, std::move(place));
    });
}
