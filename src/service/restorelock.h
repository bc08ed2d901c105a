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
    // cannot be taken; refusal() then says why.
    bool tryLock();
    // For the administrator's box: the directory and what holds it.
    QString refusal() const;

private:
    ProgramDirLock m_lock;
    QString m_refusal;
};
