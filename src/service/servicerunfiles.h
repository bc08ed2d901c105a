#pragma once

#include "servicemanager.h"

#include <QString>

// The pid file and the state file of one service in the run-time folder.
// The pid file also records the process start time, so a pid left behind by a
// crashed service and since reused by another program does not count as the
// service.
class ServiceRunFiles
{
public:
    explicit ServiceRunFiles(const QString& name);

    // Creates the run-time folder, owner-only.
    bool makeDirectory() const;

    bool writeOwnPid() const;
    // Removes the pid file when it names this process.
    void removeOwnPid() const;
    // The pid of the file when that process is alive, else 0.
    qint64 livePid() const;

    // The state file also names the process that wrote it.
    bool writeStatus(const ServiceManager::ServiceStatus& status) const;
    // The process that last wrote the state, alive or not; 0 when unknown.
    qint64 statusWriterPid() const;
    // The recorded status when the service process is alive, else Stopped.
    ServiceManager::ServiceStatus readStatus() const;
    // The status as last recorded, whether its writer lives or not.
    ServiceManager::ServiceStatus recordedStatus() const;

    // The start time of a live process in clock ticks since boot; -1 when no
    // such process runs (a zombie counts as gone).
    static qint64 processStartTicks(qint64 pid);

private:
    bool readPid(qint64* pid, qint64* startTicks) const;

    QString m_name;
};
