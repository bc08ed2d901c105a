#pragma once

#include <QString>

// One server per program directory: an exclusive lock on a file in the
// program directory itself, held for the life of the process and released by
// the system when it ends, however it ends. Not in the run-time folder: that
// one may be moved (ZIM_RUN_DIR), and two servers with two run-time folders
// would then share one program directory and empty each other's uploads. The
// holder writes its pid into the file, so a second comer can name it.
class ProgramDirLock
{
public:
    explicit ProgramDirLock(const QString& serviceName);
    ~ProgramDirLock();
    ProgramDirLock(const ProgramDirLock&) = delete;
    ProgramDirLock& operator=(const ProgramDirLock&) = delete;

    // True when this process now holds the lock. False when another one
    // holds it (holderPid() names it) or the file cannot be made
    // (errorText() says why).
    bool tryLock();
    bool isHeldElsewhere() const;
    qint64 holderPid() const;
    QString errorText() const;
    QString path() const;

private:
    const QString m_serviceName;
    const QString m_path;
    int m_fd = -1;
    bool m_heldElsewhere = false;
    qint64 m_holderPid = 0;
    QString m_errorText;
};
