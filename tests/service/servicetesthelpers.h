#pragma once

#include "service/servicemanager.h"
#include "service/servicerunfiles.h"
#include "texts.h"

#include <QPair>
#include <QProcess>
#include <QtTest>

// Shared by the tests that run a service executable as a real process.
namespace ServiceTest {

using Environment = QList<QPair<QString, QString>>;

// What a finished process left; exitCode is -1000 when it crashed or hung.
struct Run
{
    int exitCode = -1000;
    QByteArray out;
    QByteArray err;
};

inline QProcessEnvironment environment(const Environment& extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const auto& pair : extra)
        env.insert(pair.first, pair.second);
    return env;
}

inline void start(QProcess& process, const QString& program, const QStringList& args,
                  const Environment& extra = {})
{
    process.setProcessEnvironment(environment(extra));
    process.start(program, args);
}

inline Run finish(QProcess& process)
{
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

inline Run run(const QString& program, const QStringList& args, const Environment& extra = {})
{
    QProcess process;
    start(process, program, args, extra);
    return finish(process);
}

// The running service as the service manager sees it: this very process.
inline void pretendServiceRuns()
{
    const ServiceRunFiles files(g_serviceName);
    QVERIFY(files.makeDirectory());
    QVERIFY(files.writeOwnPid());
    ServiceManager::ServiceStatus status;
    status.currentState = ServiceManager::Running;
    QVERIFY(files.writeStatus(status));
}

} // namespace ServiceTest
