#pragma once

#include "commandclient.h"
#include "serverprocess.h"
#include "service/servicemanager.h"
#include "service/servicerunfiles.h"
#include "texts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>

// The real server started by our service manager, as an installed service
// runs: unlike the foreground run of ServerProcess it listens on the
// manager's control socket, so control codes (QtServiceController::
// sendCommand, "-c", the "-reinit-…" switches) reach it. It logs to the files
// in "./log/" of the current program directory. A service still alive when
// the object goes is killed.
class ServiceProcess
{
public:
    ~ServiceProcess()
    {
        const qint64 pid = ServiceRunFiles(g_serviceName).livePid();
        if (pid > 0 && !stop())
            ::kill(pid_t(pid), SIGKILL);
    }

    // Runs the executable once with the given arguments, as an administrator
    // would; the exit code, or -1000 when it crashed or hung.
    static int runTool(const QStringList& arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(ServerProcess::environment());
        tool.start(ServerProcess::executable(), arguments);
        if (!tool.waitForFinished(ServerProcess::kWaitMs)) {
            tool.kill();
            tool.waitForFinished();
            return -1000;
        }
        return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1000;
    }

    // Installs and starts the service; true once the command port takes
    // connections and the manager sees the service running, so that control
    // codes reach it.
    bool start(quint16 cmdPort)
    {
        if (!ServerProcess::install() || runTool({}) != 0)
            return false;
        QDeadlineTimer deadline(ServerProcess::kWaitMs);
        while (!deadline.hasExpired()) {
            CommandClient probe;
            ServiceManager::ServiceStatus status;
            if (probe.connectTo(cmdPort) && ServiceManager::queryServiceStatus(g_serviceName, &status)
                && status.currentState == ServiceManager::Running)
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    // Stops the service through the manager; true once its process is gone.
    bool stop()
    {
        const qint64 pid = ServiceRunFiles(g_serviceName).livePid();
        if (pid <= 0)
            return true;
        if (runTool({QStringLiteral("-t")}) != 0)
            return false;
        QDeadlineTimer deadline(ServerProcess::kWaitMs);
        while (ServiceRunFiles::processStartTicks(pid) >= 0 && !deadline.hasExpired())
            QTest::qWait(50);
        return ServiceRunFiles::processStartTicks(pid) < 0;
    }

    // Every line the service has logged so far.
    static QByteArray log()
    {
        QByteArray text;
        const QDir dir(QStringLiteral("log"));
        for (const QString& name : dir.entryList({QStringLiteral("storage_server_log-*.log")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                text += file.readAll();
        }
        return text;
    }
};
