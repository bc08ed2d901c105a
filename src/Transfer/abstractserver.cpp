#include "abstractserver.h"

#include "Transfer/admission.h"
#include "Transfer/openfiles.h"
#include "logging.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

AbstractServer::AbstractServer(QObject* parent, const char* channel)
    : QTcpServer(parent)
{
    // Neither an application-wide nor a system proxy setting may apply.
    setProxy(QNetworkProxy::NoProxy);
    keepAccepting(this, channel);
    // Qt's loop stops once this many stand for connections not yet taken.
    setMaxPendingConnections(1);
    m_heldArrivalsCheck.setInterval(kHeldArrivalsCheckMs);
    connect(&m_heldArrivalsCheck, &QTimer::timeout, this, &AbstractServer::takeArrivals);
}

void AbstractServer::holdArrivalsFor(Admission* admission)
{
    m_admission = admission;
    connect(admission, &Admission::arrivalsMayCome, this, &AbstractServer::takeArrivals);
    // Arrivals taken before their requests had come are ranked once those
    // come: the next arrival must not find the list over its size.
    connect(admission, &Admission::mayHoldArrivals, this, [this] {
        if (m_admission->arrivalsWait())
            holdArrivals();
    });
}

void AbstractServer::incomingConnection(qintptr socketDescriptor)
{
    accepted(socketDescriptor);
    if (m_admission && m_admission->arrivalsWait())
        holdArrivals();
    else if (++m_acceptedThisTurn >= kAcceptsPerTurn)
        endTurn();
}

// A stand-in held as a pending connection ends Qt's loop; taking it back,
// once the thread has run its other events, lets Qt accept again.
void AbstractServer::endTurn()
{
    addStandIn();
    QMetaObject::invokeMethod(this, &AbstractServer::takeArrivals, Qt::QueuedConnection);
}

// Until the admission has room, the system keeps what comes, in order.
void AbstractServer::holdArrivals()
{
    addStandIn();
    m_heldArrivalsCheck.start();
}

void AbstractServer::addStandIn()
{
    m_acceptedThisTurn = 0;
    if (m_standIn)
        return;
    m_standIn = new QTcpSocket(this);
    addPendingConnection(m_standIn);
}

void AbstractServer::takeArrivals()
{
    if (!m_standIn) {
        m_heldArrivalsCheck.stop();
        return;
    }
    if (m_admission && m_admission->arrivalsWait()) {
        if (!m_heldArrivalsCheck.isActive())
            m_heldArrivalsCheck.start();
        return;
    }
    m_heldArrivalsCheck.stop();
    delete nextPendingConnection();
}

void AbstractServer::keepAccepting(QTcpServer* server, const char* channel)
{
    connect(server, &QTcpServer::acceptError, server, [server, channel](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::SocketResourceError) {
            OpenFiles::refusePending(server->socketDescriptor(), [channel](const QHostAddress& peer) {
                Admission::logRefusal(channel, peer, OpenFiles::kRefusal);
            });
        } else {
            // Up to one a retry for each server, whatever peers do.
            LOG_ERR_PACED(QString(), QStringLiteral("%1: cannot accept").arg(QLatin1String(channel)))
                << server->metaObject()->className() << "cannot accept a connection:" << server->errorString()
                << "port:" << server->serverPort();
        }
        QTimer::singleShot(kAcceptRetryMs, server, &QTcpServer::resumeAccepting);
    });
}

void AbstractServer::deepenQueue(QTcpServer* server)
{
    // Listening again on a listening socket changes only its queue.
    if (server->isListening())
        ::listen(int(server->socketDescriptor()), SOMAXCONN);
}

bool AbstractServer::start(quint16 port)
{
    if (isListening()) {
        LOG_DBG << "LocalServer is listening on port:" << port;
        return true;
    }
    if (!listen(QHostAddress::Any, port)) {
        LOG_ERR << "server starting error:" << errorString() << "port:" << port;
        close();
        return false;
    }
    deepenQueue(this);
    LOG_DBG << "server started on port:" << serverPort();
    return true;
}
