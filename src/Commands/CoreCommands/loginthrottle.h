#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>

// Slows down password guessing without holding up anyone: refused logins
// are counted per login and peer address, an IPv6 peer by its /64 as the
// connection caps count it (PeerAddress::counted). After kMaxFailures refusals within
// kFailureWindowMs, attempts of that login from that address are refused
// unchecked for kFirstPauseMs; an attempt made during the pause doubles the
// pause from then on, up to kMaxPauseMs. A success, or a pause that runs out
// untouched, starts the count afresh. Nothing waits: a paused attempt is
// answered at once. Any thread.
//
// Directory binds are counted apart, per account and across every address:
// a domain's directory locks an account after a few wrong passwords, so
// guesses spread over many addresses must never reach it in that number.
// Once the account has accountMaxFailures failed binds within
// accountWindowMs, attempts are refused without a bind until the oldest of
// them leaves the window. The address the account last logged in from has a
// budget of its own, so the real user keeps getting in while others guess;
// at most twice accountMaxFailures binds fail within a window.
//
// What no longer counts is forgotten as time passes; the table holds at most
// maxEntries pairs and as many accounts.
class LoginThrottle
{
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int kMaxFailures = 5;
    static constexpr qint64 kFailureWindowMs = 60 * 1000;
    static constexpr qint64 kFirstPauseMs = 60 * 1000;
    static constexpr qint64 kMaxPauseMs = 15 * 60 * 1000;

    struct Limits
    {
        int maxEntries = 10000;
        int accountMaxFailures = 5;
        qint64 accountWindowMs = 15 * 60 * 1000;
    };

    // Its limits come from ServerSettings when first used.
    static LoginThrottle* instance();

    // The process uses instance(); a separate throttle is for tests.
    LoginThrottle();
    explicit LoginThrottle(const Limits& limits);

    // A null clock restores the system clock.
    void setClock(Clock clock);

    // True when the attempt must be refused unchecked; such an attempt
    // lengthens the pause.
    bool isPaused(const QString& login, const QString& peer);
    void recordFailure(const QString& login, const QString& peer);
    void recordSuccess(const QString& login, const QString& peer);

    // True when the account's password must not go to the directory now.
    bool isBindHeld(const QString& account, const QString& peer);
    void recordBindFailure(const QString& account, const QString& peer);
    void recordBindSuccess(const QString& account, const QString& peer);

    int size() const;
    int accountCount() const;

private:
    struct Entry
    {
        QList<QDateTime> failures; // within the window, oldest first
        QDateTime pausedUntil;     // null: not paused
        qint64 pauseMs = 0;
    };

    struct AccountEntry
    {
        QString knownPeer;             // where the account last logged in
        QList<QDateTime> knownFailures; // failed binds from there
        QList<QDateTime> failures;      // failed binds from anywhere else
    };

    static QString key(const QString& login, const QString& peer);
    // The text a peer address is counted under; a text that is no address
    // counts as itself.
    static QString counted(const QString& peer);
    static void dropOlderThan(QList<QDateTime>& stamps, const QDateTime& now, qint64 windowMs);
    bool isPausedEntry(const Entry& entry, const QDateTime& now) const;
    QList<QDateTime>& accountFailures(AccountEntry& entry, const QString& peer) const;
    void forgetStaleUnlocked(const QDateTime& now);
    void makeRoomUnlocked(const QDateTime& now);
    void makeAccountRoomUnlocked(const QDateTime& now);
    QDateTime now() const;

    const Limits m_limits;
    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries;
    QHash<QString, AccountEntry> m_accounts;
    QDateTime m_lastSweep;
    Clock m_clock;
};
