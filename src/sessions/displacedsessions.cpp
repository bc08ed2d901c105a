#include "sessions/displacedsessions.h"

#include <iterator>

DisplacedSessions::DisplacedSessions(qint64 keepMs)
    : m_keepMs(keepMs)
{
}

void DisplacedSessions::add(const QString& sessionId, qint64 userId, int clientType, const QDateTime& at)
{
    QList<Displaced>& kept = m_byClient[Client(userId, clientType)];
    while (kept.size() >= kKeptPerClient)
        m_at.remove(kept.takeFirst().sessionId);
    kept.append({sessionId, at});
    m_at.insert(sessionId, at);
}

bool DisplacedSessions::contains(const QString& sessionId, const QDateTime& now) const
{
    const auto it = m_at.constFind(sessionId);
    return it != m_at.cend() && !isExpired(*it, now);
}

void DisplacedSessions::dropExpired(const QDateTime& now)
{
    for (auto client = m_byClient.begin(); client != m_byClient.end();) {
        QList<Displaced>& kept = client.value();
        while (!kept.isEmpty() && isExpired(kept.first().at, now))
            m_at.remove(kept.takeFirst().sessionId);
        client = kept.isEmpty() ? m_byClient.erase(client) : std::next(client);
    }
}

void DisplacedSessions::clear()
{
    m_byClient.clear();
    m_at.clear();
}

int DisplacedSessions::size() const
{
    return m_at.size();
}

// Exactly keepMs after is still kept, as a session idle exactly the limit is.
bool DisplacedSessions::isExpired(const QDateTime& at, const QDateTime& now) const
{
    return at.msecsTo(now) > m_keepMs;
}
