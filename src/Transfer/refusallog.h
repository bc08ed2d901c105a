#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>

// Paces the log lines of refused connections: each line also goes to the
// error journal, so a peer that opens connections as fast as it can must
// not grow the log and the storage database with them. One line per interval
// is written; the refusals between are counted into the next one. Lives in
// the thread that accepts the server's connections.
class RefusalLog
{
public:
    static constexpr int kIntervalMs = 1000;

    // True when a line may be written now; skipped is then the number of
    // refusals left out since the last line.
    bool mayWrite(int* skipped);
    // No line for an interval and nothing left to count.
    bool isQuiet() const;

private:
    QElapsedTimer m_lastLine;
    int m_skipped = 0;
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
