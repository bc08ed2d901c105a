#pragma once

#include "linepacer.h"

#include <QHash>
#include <QHostAddress>

// Paces the log lines of refused connections: one line per interval, the
// refusals between counted into the next one. Lives in the thread that
// accepts the server's connections.
using RefusalLog = LinePacer;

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
