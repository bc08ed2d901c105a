#include "abstractserver.h"

#include "logging.h"

#include <QNetworkProxy>
#include <QTimer>

AbstractServer::AbstractServer(QObject* parent)
    : QTcpServer(parent)
{
    // Neither an application-wide nor a system proxy setting may apply.
    setProxy(QNetworkProxy::NoProxy);
    keepAccepting(this);
}

void AbstractServer::keepAccepting(QTcpServer* server)
{
    connect(server, &QTcpServer::acceptError, server, [server](QAbstractSocket::SocketError) {
        LOG_ERR << server->metaObject()->className() << "cannot accept a connection:" << server->errorString()
                << "port:" << server->serverPort();
        QTimer::singleShot(kAcceptRetryMs, server, &QTcpServer::resumeAccepting);
    });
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
    LOG_DBG << "server started on port:" << serverPort();
    return true;
}
