#pragma once

#include <QHash>
#include <QPair>
#include <QString>

#include <list>

// The sessions a newer login of the same user and client product displaced,
// so that such a client is told at its next request, until the daily
// clean-up, that its session was taken over rather than lost. What is kept
// is bounded whatever the rate of logins, far above what people make in a
// day: of each user and client product the newest perClient ids, and of all
// together the newest inAll; past either bound the oldest goes, and its
// client is told that its session has ended, which asks the same of it (a
// new login). Each login costs the same whatever is kept. Not locked: the
// registry guards it with its own mutex.
class DisplacedSessions
{
public:
    // A client that loses its connection and logs in again every three
    // minutes around the clock is displaced 480 times a day.
    static constexpr int kKeptPerClient = 500;
    // An office's few hundred people, each displaced a few dozen times a
    // day, several times over. Each id kept takes about 270 bytes, all of
    // them 5.2 MiB.
    static constexpr int kKeptInAll = 20000;

    explicit DisplacedSessions(int perClient = kKeptPerClient, int inAll = kKeptInAll);

    void add(const QString& sessionId, qint64 userId, int clientType);
    bool contains(const QString& sessionId) const;
    void clear();
    int size() const;

private:
    using Client = QPair<qint64, int>;
    struct Displaced;
    // Every id kept, oldest first. A client's ids are a part of it in the
    // same order, so the oldest of all is its client's oldest too.
    using Order = std::list<Displaced>;
    struct Displaced
    {
        QString sessionId;
        Client client;
        // The client's next newer one; set once there is one.
        Order::iterator newerOfClient;
    };
    struct ClientIds
    {
        int count = 0;
        Order::iterator oldest;
        Order::iterator newest;
    };

    void dropOldestOf(QHash<Client, ClientIds>::iterator client);

    const int m_perClient;
    const int m_inAll;
    Order m_order;
    QHash<QString, Order::iterator> m_byId;
    QHash<Client, ClientIds> m_byClient;
};
