#pragma once

#include "registry.h"
#include "texts.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QVariant>

#include <deque>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Settings and ports of a server under test. The settings go where the
// service reads them (its registry key in the current program directory).

inline void writeServerSetting(const QString& key, const QVariant& value)
{
    auto settings = Registry::open(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\") + g_serviceName);
    settings->setValue(key, value);
    settings->sync();
}

// Test binaries run side by side, and a server takes a while from the port
// being picked to listening on it: another binary must not pick the same
// port meanwhile. A picked port is kept by a lock on a file named after it,
// which the system lets go when the picker ends; the latest picks are kept,
// long enough for their servers to listen.
inline bool reservePort(quint16 port)
{
    static std::deque<int> held;
    const QString folder = QDir::temp().filePath(QStringLiteral("zim-test-ports"));
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + QString::number(port));
    const int fd = ::open(path.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0)
        return true; // nowhere to keep it: the listen check alone decides
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    held.push_back(fd);
    if (held.size() > 64) {
        ::close(held.front());
        held.pop_front();
    }
    return true;
}

// A port nobody listens on right now, below the range the system hands out
// to outgoing connections: a port from that range may become the local port
// of another test's client before the server gets to listen on it. Asked on
// every address, as the servers listen: a port free on 127.0.0.1 may still
// be the local port of a connection from another loopback address.
inline quint16 freePort()
{
    const int lowest = 10000;
    int firstEphemeral = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly))
        firstEphemeral = QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt();
    for (int attempt = 0; firstEphemeral > lowest + 1000 && attempt < 200; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(lowest, firstEphemeral));
        QTcpServer server;
        if (server.listen(QHostAddress::Any, port) && reservePort(port))
            return port;
    }
    QTcpServer server;
    server.listen(QHostAddress::Any, 0);
    return server.serverPort();
}

struct ServerPorts
{
    quint16 cmd = 0;
    quint16 data = 0;
    quint16 soap = 0;
};

// The service's own ports, so that tests running side by side never meet.
inline ServerPorts useFreePorts()
{
    ServerPorts ports{freePort(), 0, 0};
    do
        ports.data = freePort();
    while (ports.data == ports.cmd);
    do
        ports.soap = freePort();
    while (ports.soap == ports.cmd || ports.soap == ports.data);
    writeServerSetting(QStringLiteral("cmd_port"), ports.cmd);
    writeServerSetting(QStringLiteral("data_port"), ports.data);
    writeServerSetting(QStringLiteral("soap_port"), ports.soap);
    return ports;
}
