/*
 * Keeps the ids in one list by arrival, with two hashes holding iterators into it, by id and by
 * client. add() appends and dropOldestOf() removes, each updating all three containers.
 */
#include "sessions/displacedsessions.h"

DisplacedSessions::DisplacedSessions(int perClient, int inAll)
    : m_perClient(qMax(1, perClient))
    , m_inAll(qMax(1, inAll))
{
}

void DisplacedSessions::add(const QString& sessionId, qint64 userId, int clientType)
{
    if (m_byId.contains(sessionId))
        return;
    const Client client(userId, clientType);
    auto kept = m_byClient.find(client);
    if (kept != m_byClient.end() && kept->count >= m_perClient) {
        dropOldestOf(kept);
        // With a per-client bound of 1 the drop erases the client's entry, so the old iterator
        // can't be used again.
        kept = m_byClient.find(client);
    }
    const Order::iterator added = m_order.insert(m_order.end(), Displaced{sessionId, client, m_order.end()});
    m_byId.insert(sessionId, added);
    if (kept == m_byClient.end()) {
        m_byClient.insert(client, ClientIds{1, added, added});
    } else {
        kept->newest->newerOfClient = added;
        kept->newest = added;
        ++kept->count;
    }
    // An add exceeds the total by at most one, so a single drop restores the bound.
    if (m_byId.size() > m_inAll)
        dropOldestOf(m_byClient.find(m_order.front().client));
}

bool DisplacedSessions::contains(const QString& sessionId) const
{
    return m_byId.contains(sessionId);
}

void DisplacedSessions::clear()
{
    m_byId.clear();
    m_byClient.clear();
    m_order.clear();
}

int DisplacedSessions::size() const
{
    return m_byId.size();
}

void DisplacedSessions::dropOldestOf(QHash<Client, ClientIds>::iterator client)
{
    const Order::iterator oldest = client->oldest;
    m_byId.remove(oldest->sessionId);
    if (--client->count == 0)
        m_byClient.erase(client);
    else
        client->oldest = oldest->newerOfClient;
    // Goes last: the id and the link to the next newer one are read from this node above.
    m_order.erase(oldest);
}
