#pragma once

#include "registry.h"
#include "texts.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QVariant>

// Settings and ports of a server under test. The settings go where the
// service reads them (its registry key in the current program directory).

inline void writeServerSetting(const QString& key, const QVariant& value)
{
    auto settings = Registry::open(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\") + g_serviceName);
    settings->setValue(key, value);
    settings->sync();
}

// A port nobody listens on right now. Asked on every address, as the
// servers listen: a port free on 127.0.0.1 may still be the local port of a
// connection from another loopback address.
inline quint16 freePort()
{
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
    ServerPorts ports{freePort(), freePort(), freePort()};
    writeServerSetting(QStringLiteral("cmd_port"), ports.cmd);
    writeServerSetting(QStringLiteral("data_port"), ports.data);
    writeServerSetting(QStringLiteral("soap_port"), ports.soap);
    return ports;
}
