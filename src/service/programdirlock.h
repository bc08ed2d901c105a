#pragma once

#include <QString>

// One server per program directory, and no server while a backup is
// restored over it: an exclusive lock on a file in the program directory
// itself, held for the life of the process (or of the restore) and released
// by the system when it ends, however it ends. Not in the run-time folder:
// that one may be moved (ZIM_RUN_DIR), and two servers with two run-time
// folders would then share one program directory and empty each other's
// uploads. The holder writes its pid and what it is into the file, so a
// second comer can name it.
class ProgramDirLock
{
public:
    // What holds the lock.
    enum Holder { Server, Restore };

    explicit ProgramDirLock(const QString& serviceName, Holder holder = Server);
    ~ProgramDirLock();
    ProgramDirLock(const ProgramDirLock&) = delete;
    ProgramDirLock& operator=(const ProgramDirLock&) = delete;

    // True when this process now holds the lock. False when another one
    // holds it (holderPid() and holder() name it) or the file cannot be made
    // (errorText() says why, naming the file's owner), or is a symbolic link.
    bool tryLock();
    bool isHeldElsewhere() const;
    qint64 holderPid() const;
    Holder holder() const;
    QString errorText() const;
    // The system's error number when the file could not be opened (ELOOP
    // for a link in its place); 0 when it was.
    int openError() const;
    // The system's error number when the opened file could not be locked;
    // 0 when it was, or was not opened.
    int lockError() const;
    QString path() const;
    // Why tryLock() failed, in a line that names the program directory and,
    // when another process holds it, what that process is and its pid.
    QString refusal() const;

private:
    QString openFailure(int error) const;

    const QString m_serviceName;
    const QString m_path;
    const Holder m_ownHolder;
    int m_fd = -1;
    bool m_heldElsewhere = false;
    qint64 m_holderPid = 0;
    Holder m_holder = Server;
    int m_openError = 0;
    int m_lockError = 0;
    QString m_errorText;
};
