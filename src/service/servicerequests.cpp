#include "servicerequests.h"

#include "logging.h"
#include "scrambler.h"
#include "serversettings.h"
#include "service/qtservicecontroller.h"
#include "texts.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTextCodec>
#include <QtEndian>

namespace {

const int kConnectTimeoutMs = 3000;
const int kWriteTimeoutMs = 3000;

QByteArray commandFrame(const QString& request)
{
    QByteArray body = QTextCodec::codecForName("CP1251")->fromUnicode(request);
    Utils::scrambleBytes(body, Utils::kCommandChannelKey);
    QByteArray frame(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(body.size()), frame.data());
    return frame + body;
}

// Writes may take several rounds when the body is larger than the socket's
// buffer; all of them share one time limit.
void waitUntilWritten(QTcpSocket& socket)
{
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
    const QByteArray frame = commandFrame(request);
    if (socket.write(frame) != frame.size())
        LOG_ERR << "write error!";
    waitUntilWritten(socket);
    socket.disconnectFromHost();
    return true;
}

} // namespace Utils
