#pragma once

#include "commandclient.h"
#include "serverprocess.h"
#include "service/servicerunfiles.h"
#include "texts.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QtTest>

#include <csignal>

// The real server installed and started as a service in the current program
// directory, as the administration tools meet it: unlike a "-e" run it takes
// control codes (QtServiceController::sendCommand) from this process. Needs
// the test to link zimservice.
class InstalledService
{
public:
    ~InstalledService()
    {
        if (const qint64 pid = ServiceRunFiles(g_serviceName).livePid())
            ::kill(pid_t(pid), SIGKILL);
    }

    // Installs and starts the service; true once the command port takes
    // connections and the caches are filled.
    bool start(quint16 cmdPort)
    {
        if (!ServerProcess::install() || run({}) != 0)
            return false;
        QDeadlineTimer deadline(ServerProcess::kWaitMs);
        while (!deadline.hasExpired()) {
            CommandClient probe;
            if (probe.connectTo(cmdPort))
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    // Stops the service ("-t"); true once its process is gone.
    bool stop()
    {
        const qint64 pid = ServiceRunFiles(g_serviceName).livePid();
        if (run({QStringLiteral("-t")}) != 0)
            return false;
        QDeadlineTimer deadline(ServerProcess::kWaitMs);
        while (!deadline.hasExpired() && pid != 0 && ServiceRunFiles::processStartTicks(pid) >= 0)
            QTest::qWait(100);
        return ServiceRunFiles(g_serviceName).livePid() == 0;
    }

private:
    static int run(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(ServerProcess::environment());
        process.start(ServerProcess::executable(), arguments);
        if (!process.waitForFinished(ServerProcess::kWaitMs) || process.exitStatus() != QProcess::NormalExit)
            return -1000;
        return process.exitCode();
    }
};
