#pragma once

#include "userManagement/knowndesks.h"
#include "workturns.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <vector>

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
// account's failed binds within accountWindowMs come to accountMaxFailures,
// attempts are refused without a bind until the oldest failure leaves the
// window; while only its checks under way fill the bound, the next waits
// for one of them to end (a person starting several client products at
// once).
//
// The person's desks, the addresses he logged in from with his password
// lately (at most kDesksPerAccount, each for kDeskKeptMs after his last
// login there), each have a budget of their own, so he keeps getting in
// from where he works while others guess from anywhere else: at most
// kDesksPerAccount + 1 times accountMaxFailures binds fail within a window,
// and only the last of them from addresses he never logged in from. The
// desks outlive the process: each new one, and each still in use once every
// kDeskStoredEveryMs, goes to the store (storeDesksWith), and a new throttle
// is given them back (recall). A local account's desks (rememberDesk) serve
// the logins' turns only, as it has no directory bound.
//
// The checks take the directory's turns in the order of evidence, as
// places are taken on a channel (offerCheck, takeTurns): first the check
// whose budget has seen the fewest attempts lately, an attempt being any
// login of the account that came from there (noteAttempt, as it comes,
// before it waits its turn to be worked) and did not pass, refused
// unchecked or not, the count halving every WorkTurns::kAttemptsHalfLifeMs;
// among equals a desk's before an address's, then the oldest. So an
// account that keeps being tried from anywhere goes after one that is not,
// and a person's login after no flood's. What waits is bounded: past
// checksWaiting, the last in that order that is not at a desk is refused
// unchecked (the one just offered when that is it); a desk's only when
// desks' alone wait.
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
    // A person's own computer, a laptop and a room he sometimes works in.
    static constexpr int kDesksPerAccount = 3;
    // Long enough for a holiday, so that he comes back to a desk still his.
    static constexpr qint64 kDeskKeptMs = 30LL * 24 * 60 * 60 * 1000;
    // A desk in daily use costs the store a write a day or so, not one a
    // login.
    static constexpr qint64 kDeskStoredEveryMs = 60 * 60 * 1000;
    struct Limits
    {
        int maxEntries = 10000;
        int accountMaxFailures = 5;
        qint64 accountWindowMs = 15 * 60 * 1000;
        int checksWaiting = WorkTurns::kLeastChecksWaiting;
    };

    // Its limits come from ServerSettings when first used.
    static LoginThrottle* instance();

    // The process uses instance(); a separate throttle is for tests.
    LoginThrottle();
    explicit LoginThrottle(const Limits& limits);

    // A null clock restores the system clock.
    void setClock(Clock clock);

    // Where an account's person logged in with his password, and when last.
    using Desk = KnownDesks::Desk;
    using StoreDesk = std::function<void(const Desk&)>;
    // Called with the throttle's lock held: it may only queue the write.
    void storeDesksWith(StoreDesk store);
    // The desks a throttle before this one stored; those older than
    // kDeskKeptMs are left out, and so are an account's past
    // kDesksPerAccount, the older first.
    void recall(const QList<Desk>& desks);
    // The account's person logged in from peer with his password (a local
    // account's; a domain account's bind that passed does the same).
    void rememberDesk(const QString& account, const QString& peer);
    bool isDesk(const QString& account, const QString& peer);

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
        bool atDesk = false;

        bool isValid() const { return !account.isEmpty(); }
    };
    enum class BindEnd {
        Failed,   // the directory refused it, or it went out and no answer came
        Passed,   // the password was right: peer is one of the person's desks
        NotAsked, // the directory never saw it: dropped before its turn, or
                  // the directory could not be asked
    };

    // A reservation for one bind of the account from peer; an invalid one
    // when the account's password must not go to the directory now.
    BindReservation reserveBind(const QString& account, const QString& peer);
    // Each valid reservation ends once. Failed stays counted for the window
    // from now; the other two give the place back.
    void endBind(const BindReservation& reservation, BindEnd end);

    // A login of the account has come from peer: an attempt, until its
    // check passes.
    void noteAttempt(const QString& account, const QString& peer);

    // A check of the account's password from peer, known by its ticket
    // until it ends. It waits (Waits), or is refused unchecked: its budget
    // holds accountMaxFailures failed binds (RefusedBound), or the checks
    // waiting are at their bound and it comes last (RefusedBusy); pushedOut
    // are those it sent past that bound, each refused so.
    using Ticket = quint64;
    enum class Offered { Waits, RefusedBound, RefusedBusy };
    struct Offer
    {
        Ticket ticket = 0;
        Offered outcome = Offered::Waits;
        QList<Ticket> pushedOut;
    };
    Offer offerCheck(const QString& account, const QString& peer);
    // The best waiting checks that may bind now, at most freeTurns, which
    // then run until endCheck; and those the bound now refuses (their
    // account's failed binds came to it while they waited).
    struct Turns
    {
        QList<Ticket> run;
        QList<Ticket> refused;
    };
    Turns takeTurns(int freeTurns);
    // A check that ran ends so.
    void endCheck(Ticket ticket, BindEnd end);
    // A waiting check goes without asking anything (its client has left,
    // the service stops).
    void withdrawCheck(Ticket ticket);
    int checksWaiting() const;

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
        // Attempts lately, as of attemptsAt; they halve every
        // WorkTurns::kAttemptsHalfLifeMs.
        double attempts = 0;
        QDateTime attemptsAt;

        int counted() const { return failures.size() + underWay; }
        double attemptsAsOf(const QDateTime& now) const;
        void attempt(const QDateTime& now);
        bool isEmpty(const QDateTime& now) const;
    };

    struct DeskEntry
    {
        QString peer; // as counted
        QDateTime lastLogin;
        QDateTime storedAt; // null: not stored since this process knew it
        BindBudget budget;  // binds from there
    };

    struct AccountEntry
    {
        QList<DeskEntry> desks; // his latest login first
        BindBudget others;      // binds from anywhere else
        int checksWaiting = 0;  // offered, not yet run nor ended

        int underWay() const;
        int failures() const;
        // Nothing left to count or to know it by.
        bool isEmpty(const QDateTime& now) const
        {
            return desks.isEmpty() && checksWaiting == 0 && others.isEmpty(now);
        }
    };

    // A check offered and not yet run; reservation is invalid while it
    // waits for room in its budget.
    struct Check
    {
        Ticket ticket = 0;
        QString account; // as counted
        QString peer;    // as counted
        BindReservation reservation;
        bool atDesk = false; // as of the last sort
    };

    static QString key(const QString& login, const QString& peer);
    // The text a peer address is counted under; a text that is no address
    // counts as itself.
    static QString counted(const QString& peer);
    static void dropOlderThan(QList<QDateTime>& stamps, const QDateTime& now, qint64 windowMs);
    bool isPausedEntry(const Entry& entry, const QDateTime& now) const;
    static DeskEntry* deskOf(AccountEntry& entry, const QString& countedPeer);
    // The desk becomes his latest, made when new (pushing out his oldest
    // past kDesksPerAccount), and is stored when due.
    void rememberDeskUnlocked(AccountEntry& entry, const QString& accountKey, const QString& countedPeer,
                              const QDateTime& now);
    BindReservation reserveBindUnlocked(const QString& accountKey, const QString& countedPeer, const QDateTime& now);
    void endBindUnlocked(const BindReservation& reservation, BindEnd end, const QDateTime& now);
    // The budget a check of the entry from the peer counts in; atDesk, when
    // given, says whether it is a desk's.
    BindBudget& budgetOf(AccountEntry& entry, const Check& check, bool* atDesk = nullptr);
    // The checks waiting, best first.
    void sortChecksUnlocked(const QDateTime& now);
    void leaveWaitingUnlocked(const QString& accountKey);
    // Takes the check out of the waiting, giving back what it reserved.
    void dropCheckUnlocked(std::vector<Check>::iterator check, const QDateTime& now);
    void forgetStaleUnlocked(const QDateTime& now);
    void makeRoomUnlocked(const QDateTime& now);
    void makeAccountRoomUnlocked(const QDateTime& now);
    // The account's entry (the key in lower case), made when new.
    AccountEntry& accountUnlocked(const QString& accountKey, const QDateTime& now);
    QDateTime now() const;

    const Limits m_limits;
    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries;
    QHash<QString, AccountEntry> m_accounts;
    // Offered and not yet run, in the order offered until sorted.
    std::vector<Check> m_checks;
    QHash<Ticket, BindReservation> m_running;
    Ticket m_lastTicket = 0;
    QDateTime m_lastSweep;
    Clock m_clock;
    StoreDesk m_storeDesk;
};
