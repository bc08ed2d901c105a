#pragma once

#include "commandclient.h"
#include "peerconnections.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionusers.h"
#include "storagedbfile.h"

#include <QElapsedTimer>
#include <QVariantMap>
#include <QtTest>

#include <functional>
#include <memory>

// The real server in a fresh program directory, with the session test's
// users, started with the settings a test of its bounds gives it; once its
// caches are loaded, its first client is logged in.
class BoundsServer
{
public:
    // Once per test binary.
    bool build() { return m_file.build(); }

    // False, with failure() saying why, when the server did not come up.
    // rows, when given, adds rows to the storage database before the start.
    bool start(const QVariantMap& settings, const std::function<bool(const StorageSchemaTestDb&)>& rows = {})
    {
        m_failure.clear();
        if (!m_file.renew() || !SessionUsers::write(m_file.db()) || (rows && !rows(m_file.db())))
            return fail("no storage database");
        ports = useFreePorts();
        m_settings = settings.keys();
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            writeServerSetting(it.key(), it.value());
        if (!ServerProcess::install())
            return fail("not installed");
        process = std::make_unique<ServerProcess>();
        process->setOpenFilesLimit(openFilesLimit);
        if (!process->start(ports.cmd))
            return fail("not started: " + process->errors());
        // Logins are refused with a code while the caches load.
        firstClient = std::make_unique<CommandClient>();
        QElapsedTimer loading;
        loading.start();
        while (loading.elapsed() < 20000) {
            if (firstClient->isConnected() || firstClient->connectTo(ports.cmd)) {
                firstSession = ReplyShape::loginSessionId(firstClient->request(loginRequest()));
                if (!firstSession.isEmpty())
                    return true;
            }
            QTest::qWait(100);
        }
        return fail("no login: " + process->errors());
    }
    QByteArray failure() const { return m_failure; }

    // Stops the server and forgets the settings start() wrote.
    int stop()
    {
        firstClient.reset();
        const int code = process ? process->stop() : 0;
        process.reset();
        m_file.remove();
        auto registry = Registry::open(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\") + g_serviceName);
        for (const QString& key : qAsConst(m_settings))
            registry->remove(key);
        registry->sync();
        m_settings.clear();
        return code;
    }

    static QString loginRequest()
    {
        return QStringLiteral("<command::login client_type=\"2\" protocol_version=\"10\" version=\"202201\" "
                              "login=\"Ivanov\" password=\"%1\" host=\"pc-7\" system_login=\"ivanov\" "
                              "ip=\"10.0.0.9\"/>")
            .arg(SessionUsers::password());
    }

    // A new client logs in on a connection of its own, its login sent with
    // its connection; the time it took in ms, or -1 when it was not
    // answered with a session.
    qint64 timedLogin(const QHostAddress& from = QHostAddress(QHostAddress::LocalHost))
    {
        QElapsedTimer timer;
        timer.start();
        CommandClient client;
        if (!client.socket().bind(from) || !client.connectAndSend(ports.cmd, loginRequest()))
            return -1;
        if (ReplyShape::loginSessionId(client.nextReply()).isEmpty())
            return -1;
        return timer.elapsed();
    }

    qint64 resident() { return residentBytes(process->process().processId()); }

    QByteArray errors() { return process->errors(); }

    bool isRunning() const { return process && process->process().state() == QProcess::Running; }

    // The error rows of the journal.
    int journalErrors() const
    {
        return m_file.db().rows(QStringLiteral("SELECT COUNT(*) FROM access_history WHERE event_type=11")).value(0).toInt();
    }
    // What the tree holds: every document with its place and name.
    QStringList storedTree() const
    {
        return m_file.db().rows(QStringLiteral("SELECT id, parent_id, name FROM documents ORDER BY id"));
    }
    StorageSchemaTestDb& db() const { return m_file.db(); }

    ServerPorts ports;
    // The server's own, for the starts that follow; 0: the test's.
    int openFilesLimit = 0;
    std::unique_ptr<ServerProcess> process;
    // Logged in by start() from 127.0.0.1 and kept until stop().
    std::unique_ptr<CommandClient> firstClient;
    QString firstSession;

private:
    bool fail(const QByteArray& why)
    {
        m_failure = why;
        return false;
    }

    StorageDbFile m_file;
    QByteArray m_failure;
    QStringList m_settings;
};
