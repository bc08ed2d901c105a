#pragma once

#include "linepacer.h"

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>

// Paces the log lines of refused connections: one line per interval, the
// refusals between counted into the next one. Lives in the thread that
// accepts the server's connections.
using RefusalLog = LinePacer;

// The same for the lines of connections that each run in a thread of their
// own.
class SharedRefusalLog
{
public:
    bool mayWrite(int* skipped)
    {
        QMutexLocker locker(&m_mutex);
        return m_log.mayWrite(skipped);
    }

private:
    QMutex m_mutex;
    RefusalLog m_log;
};

// The same pacing for each peer address on its own (counted as PeerLimits
// counts them): the requests one peer has refused cannot crowd out the lines
// of another. Peers quiet for an interval are forgotten once many are held.
class PeerRefusalLogs
{
public:
    static constexpr int kMaxPeersHeld = 1024;

    bool mayWrite(const QHostAddress& peer, int* skipped);

private:
    QHash<QHostAddress, RefusalLog> m_peers;
};

// The same for connections that each run in a thread of their own.
class SharedPeerRefusalLogs
{
public:
    bool mayWrite(const QHostAddress& peer, int* skipped)
    {
        QMutexLocker locker(&m_mutex);
        return m_logs.mayWrite(peer, skipped);
    }

private:
    QMutex m_mutex;
    PeerRefusalLogs m_logs;
};
