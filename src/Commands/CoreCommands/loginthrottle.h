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
// A check counts as a failed bind from the moment it is let through
// (reserveBind), while it waits for its turn and while the directory
// answers, not only once it has failed: counted at their end, the checks
// of a burst would all pass while the first ones still ran. Once the
// account's failed binds within accountWindowMs and its checks under way
// come to accountMaxFailures, attempts are refused without a bind until a
// check ends without failing or the oldest failure leaves the window. The
// address the account last logged in from has a budget of its own, so the
// real user keeps getting in while others guess; at most twice
// accountMaxFailures binds fail within a window.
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

    // A password check of an account let through to the directory, counted
    // in the budget it was let through on until it ends.
    struct BindReservation
    {
        QString account; // as counted; empty: refused
        QString peer;    // as counted
        bool ownPeer = false;

        bool isValid() const { return !account.isEmpty(); }
    };
    enum class BindEnd {
        Failed,   // the directory refused it, or could not be asked
        Passed,   // the password was right: peer is the account's own address
        NotAsked, // dropped before its turn: the directory never saw it
    };

    // A reservation for one bind of the account from peer; an invalid one
    // when the account's password must not go to the directory now.
    BindReservation reserveBind(const QString& account, const QString& peer);
    // Each valid reservation ends once. Failed stays counted for the window
    // from now; the other two give the place back.
    void endBind(const BindReservation& reservation, BindEnd end);

    int size() const;
    int accountCount() const;

private:
    struct Entry
    {
        QList<QDateTime> failures; // within the window, oldest first
        QDateTime pausedUntil;     // null: not paused
        qint64 pauseMs = 0;
    };

    struct BindBudget
    {
        QList<QDateTime> failures; // within the window, oldest first
        int underWay = 0;          // reserved and not yet ended

        int counted() const { return failures.size() + underWay; }
        bool isEmpty() const { return failures.isEmpty() && underWay == 0; }
    };

    struct AccountEntry
    {
        QString knownPeer; // where the account last logged in
        BindBudget known;  // binds from there
        BindBudget others; // binds from anywhere else

        // Nothing left to count or to know it by.
        bool isEmpty() const { return knownPeer.isEmpty() && known.isEmpty() && others.isEmpty(); }
    };

    static QString key(const QString& login, const QString& peer);
    // The text a peer address is counted under; a text that is no address
    // counts as itself.
    static QString counted(const QString& peer);
    static void dropOlderThan(QList<QDateTime>& stamps, const QDateTime& now, qint64 windowMs);
    bool isPausedEntry(const Entry& entry, const QDateTime& now) const;
    static bool isKnownPeer(const AccountEntry& entry, const QString& countedPeer);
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
