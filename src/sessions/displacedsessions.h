#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

// The sessions a newer login of the same user and client product displaced,
// so that such a client is told at its next request that its session was
// taken over rather than lost. What is kept is bounded whatever the rate of
// logins: of each user and client product only the last kKeptPerClient ids,
// and none for longer than keepMs (the idle limit) after it was displaced.
// Its session would have ended idle keepMs after its last request at the
// latest, and that request came before the displacement: past keepMs its
// client gets the answer it would have got had nobody logged in over it.
// A client displaced more than a few times over meanwhile is told that its
// session has ended, which asks the same of it (a new login). Not locked:
// the registry guards it with its own mutex.
class DisplacedSessions
{
public:
    // A person moves to another computer, or starts his client again after
    // a crash, a few times within an idle limit at most.
    static constexpr int kKeptPerClient = 4;

    explicit DisplacedSessions(qint64 keepMs);

    void add(const QString& sessionId, qint64 userId, int clientType, const QDateTime& at);
    bool contains(const QString& sessionId, const QDateTime& now) const;
    // Forgets those kept past keepMs.
    void dropExpired(const QDateTime& now);
    void clear();
    int size() const;

private:
    using Client = QPair<qint64, int>;
    struct Displaced
    {
        QString sessionId;
        QDateTime at;
    };

    bool isExpired(const QDateTime& at, const QDateTime& now) const;

    const qint64 m_keepMs;
    // Each client's, oldest first.
    QHash<Client, QList<Displaced>> m_byClient;
    // Every id kept, with when it was displaced.
    QHash<QString, QDateTime> m_at;
};
