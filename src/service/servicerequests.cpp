/*
 * Hands one request to the service's command port on the loopback address: it connects, writes a
 * single frame and closes without reading a reply. Nothing is sent when the service controller
 * finds the service not running, and this counts as success.
 */
#include "servicerequests.h"

#include "Transfer/commandchannel.h"
#include "logging.h"
#include "serversettings.h"
#include "service/qtservicecontroller.h"
#include "texts.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

namespace {

const int kConnectTimeoutMs = 3000;
const int kWriteTimeoutMs = 3000;

// Writes may take several rounds when the body is larger than the socket's
// buffer; all of them share one time limit.
void waitUntilWritten(QTcpSocket& socket)
{
    // The remaining time shrinks with each round: if the first took 1200 ms, the next may wait
    // 1800 ms. A failed wait ends the loop early.
    QDeadlineTimer deadline(kWriteTimeoutMs);
    while (socket.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
}

} // namespace

namespace Utils {

bool sendCommandToServer(const QString& request)
{
    if (!QtServiceController(g_serviceName).isRunning())
        return true;

    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost),
                         quint16(ServerSettings::getCmdPort()), QIODevice::ReadWrite);
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        LOG_ERR << "socket can not connect to server";
        return false;
    }
    const QByteArray frame = CommandChannel::requestFrame(request);
    if (socket.write(frame) != frame.size())
        LOG_ERR << "write error!";
    waitUntilWritten(socket);
    socket.disconnectFromHost();
    return true;
}

} // namespace Utils
