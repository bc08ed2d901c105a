#pragma once

#include "commandclient.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include <sys/resource.h>

// A process started with an open-files limit of its own (soft and hard),
// as a service manager sets one; 0 leaves the starter's.
class LimitedProcess : public QProcess
{
public:
    void setOpenFilesLimit(int limit) { m_openFiles = limit; }

protected:
    // In the child, between fork and exec.
    void setupChildProcess() override
    {
        if (m_openFiles <= 0)
            return;
        const rlimit files{rlim_t(m_openFiles), rlim_t(m_openFiles)};
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

private:
    int m_openFiles = 0;
};

// The real server executable run in the foreground ("-e") in the current
// program directory, as clients meet it. Its error stream is kept for the
// log lines.
class ServerProcess
{
public:
    static constexpr int kWaitMs = 30000;

    ServerProcess()
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                         [this] { m_err += m_process.readAllStandardError(); });
    }
    ~ServerProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Set by zim_add_test under ctest; a test run by hand falls back to the
    // path its build gave it.
    static QString executable()
    {
        const QString fromTest = qEnvironmentVariable("ZIM_SERVER_EXE");
#ifdef ZIM_TEST_SERVER_EXE
        if (fromTest.isEmpty())
            return QStringLiteral(ZIM_TEST_SERVER_EXE);
#endif
        return fromTest;
    }

    static QProcessEnvironment environment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // Registers the service in the current program directory, for tests
    // that also start it through the manager; "-e" needs no install.
    static bool install()
    {
        QProcess install;
        install.setProcessEnvironment(environment());
        install.start(executable(), {QStringLiteral("-i")});
        return install.waitForFinished(kWaitMs) && install.exitStatus() == QProcess::NormalExit
               && install.exitCode() == 0;
    }

    // Starts "-e"; true once the command port takes connections.
    bool start(quint16 cmdPort)
    {
        m_process.setProcessEnvironment(environment());
        m_process.start(executable(), {QStringLiteral("-e")});
        QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            CommandClient probe;
            if (probe.connectTo(cmdPort))
                return true;
            m_process.waitForFinished(100);
        }
        return false;
    }

    // The exit code of a run that ended by itself or was stopped (SIGTERM);
    // -1000 when it crashed or hung.
    int finish()
    {
        if (!m_process.waitForFinished(kWaitMs)) {
            m_process.kill();
            m_process.waitForFinished();
            return -1000;
        }
        m_err += m_process.readAllStandardError();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1000;
    }
    int stop()
    {
        m_process.terminate();
        return finish();
    }

    // What the server wrote to its error stream so far (every log line).
    QByteArray errors()
    {
        m_err += m_process.readAllStandardError();
        return m_err;
    }

    QProcess& process() { return m_process; }
    // For the next start.
    void setOpenFilesLimit(int limit) { m_process.setOpenFilesLimit(limit); }

private:
    QByteArray m_err;
    LimitedProcess m_process;
};
