#include "pacedoutput.h"

#include "linepacer.h"
#include "peeraddress.h"

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>

#include <iterator>

namespace {

thread_local QString t_owner;

class Pacers
{
public:
    bool mayWrite(const QString& key, int* skipped)
    {
        QMutexLocker locker(&m_mutex);
        const qint64 now = m_clock ? m_clock() : LinePacer::monotonicNow();
        // Keys quiet for an interval are forgotten once many are held; the
        // next look waits until the held keys have doubled, so a flood of
        // busy keys costs no sweep per entry.
        if (m_pacers.size() >= m_sweepAt) {
            for (auto it = m_pacers.begin(); it != m_pacers.end();)
                it = it->isQuiet(now) ? m_pacers.erase(it) : std::next(it);
            m_sweepAt = qMax(kMaxKeysHeld, 2 * m_pacers.size());
        }
        return m_pacers[key].mayWrite(skipped, now);
    }

    void setClock(PacedOutput::Clock clock)
    {
        QMutexLocker locker(&m_mutex);
        m_clock = std::move(clock);
        m_pacers.clear();
        m_sweepAt = kMaxKeysHeld;
    }

private:
    static constexpr int kMaxKeysHeld = 1024;

    QMutex m_mutex;
    PacedOutput::Clock m_clock;
    QHash<QString, LinePacer> m_pacers;
    int m_sweepAt = kMaxKeysHeld;
};

// Never destroyed: threads still log while the process ends, after the
// statics are gone.
Pacers& pacers()
{
    static auto* all = new Pacers;
    return *all;
}

} // namespace

namespace PacedOutput {

QString ofPeer(const QHostAddress& peer)
{
    return QStringLiteral("peer ") + PeerAddress::counted(peer).toString();
}

QString ofUser(qint64 user)
{
    return QStringLiteral("user %1").arg(user);
}

bool mayWrite(const QString& key, int* skipped)
{
    return pacers().mayWrite(key, skipped);
}

void setClock(Clock clock)
{
    pacers().setClock(std::move(clock));
}

QString leftOutNote(int skipped, const char* entries)
{
    return skipped > 0 ? QStringLiteral(" (%1 more such %2 left out)").arg(skipped).arg(QLatin1String(entries))
                       : QString();
}

Scope::Scope(const QString& owner)
    : m_outer(t_owner)
{
    t_owner = owner;
}

Scope::~Scope()
{
    t_owner = m_outer;
}

void Scope::leave()
{
    t_owner.clear();
}

QString Scope::owner()
{
    return t_owner;
}

bool Scope::mayWrite(const QString& kind, int* skipped)
{
    *skipped = 0;
    return t_owner.isEmpty() || pacers().mayWrite(t_owner + QLatin1Char(' ') + kind, skipped);
}

} // namespace PacedOutput
