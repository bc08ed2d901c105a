#pragma once

#include "service/programdirlock.h"

#include <QString>

// The program directory's lock as a restore of a backup holds it, for the
// whole restore: the restore replaces the files a server works on, so it
// may not begin while a server of the directory runs, and no server may
// start until it ends. The settings window edits live data beside a running
// server; only its restore is under the lock.
class RestoreLock
{
public:
    RestoreLock();

    // False when a server of the program directory runs (it holds the lock,
    // or the service manager reports the service running) or the lock
    // cannot be taken; the functions below then say why.
    bool tryLock();
    // Whether a server was the reason: only then is the administrator told
    // to stop the service.
    bool serverRuns() const;
    // For the box's main text when no server runs: that the restore cannot
    // take the program directory's lock, and why, in Russian.
    QString problem() const;
    // For the box's detail, in Russian: the directory and the server or
    // restore that holds it, or what could not be done to the lock file and
    // the mend, the system's own words for the failure after them.
    QString refusal() const;
    // Why, in one English line, for the error stream.
    QString reason() const;

private:
    QString lockFileProblem() const;
    QString lockRefusal() const;

    ProgramDirLock m_lock;
    bool m_serverRuns = false;
    QString m_refusal;
    QString m_reason;
};
