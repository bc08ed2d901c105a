#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>

// Slows down password guessing without holding up anyone: refused logins
// are counted per login and peer address. After kMaxFailures refusals within
// kFailureWindowMs, attempts of that login from that address are refused
// unchecked for kFirstPauseMs; an attempt made during the pause doubles the
// pause from then on, up to kMaxPauseMs. A success, or a pause that runs out
// untouched, starts the count afresh. Nothing waits: a paused attempt is
// answered at once. Any thread.
class LoginThrottle
{
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int kMaxFailures = 5;
    static constexpr qint64 kFailureWindowMs = 60 * 1000;
    static constexpr qint64 kFirstPauseMs = 60 * 1000;
    static constexpr qint64 kMaxPauseMs = 15 * 60 * 1000;
    // Above this many remembered pairs, those with nothing left to remember
    // are dropped, so a flood of made-up logins cannot grow the table.
    static constexpr int kPruneAbove = 10000;

    static LoginThrottle* instance();

    // The process uses instance(); a separate throttle is for tests.
    LoginThrottle();

    // A null clock restores the system clock.
    void setClock(Clock clock);

    // True when the attempt must be refused unchecked; such an attempt
    // lengthens the pause.
    bool isPaused(const QString& login, const QString& peer);
    void recordFailure(const QString& login, const QString& peer);
    void recordSuccess(const QString& login, const QString& peer);

    int size() const;

private:
    struct Entry
    {
        QList<QDateTime> failures; // within the window, oldest first
        QDateTime pausedUntil;     // null: not paused
        qint64 pauseMs = 0;
    };

    static QString key(const QString& login, const QString& peer);
    static void dropOldFailures(Entry& entry, const QDateTime& now);
    void pruneUnlocked(const QDateTime& now);
    QDateTime now() const;

    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries;
    Clock m_clock;
};
