#pragma once

#include "userManagement/knowndesks.h"
#include "workturns.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Slows down password guessing without holding up anyone, and counts what a
// host did against that host only.
//
// Desks. A person's desks are the computers he logged in from with his
// password lately (at most kDesksPerAccount, each for kDeskKeptMs after his
// last login there): a whole address (PeerAddress::computer), never a
// network, so a colleague at another computer of his IPv6 /64 is a stranger
// to his account. A desk's precedence is earned by its person's logins and
// lost by guessing: a host whose wrong passwords within accountWindowMs, over
// every account, go beyond a person's typos (more than kMaxFailures not
// forgiven by a login of the same account from there) is a stranger for its
// further logins. A login that passes forgives its own account's wrong
// passwords from there. The desks outlive the process: each new one, and
// each still in use once every kDeskStoredEveryMs, goes to the store
// (storeDesksWith), and a new throttle is given them back (recall).
//
// Pauses. Refused logins are counted per login and place: the computer for
// a login from a desk of its account, the network (PeerAddress::counted,
// whose addresses one host may fill at will) for any other. After
// kMaxFailures wrong passwords within kFailureWindowMs, that login from there
// is refused unchecked for kFirstPauseMs; a pause earned again within
// kMaxPauseMs of the last one's end doubles it, up to kMaxPauseMs. Only a
// password checked and refused counts: a try during the pause does not
// lengthen it, so a person who retries as told gets in once the pause his
// typos earned has ended. A success starts the count afresh. Nothing waits.
//
// Directory binds are counted apart, per account and budget: each desk of
// its person one budget, all other places together one. A domain's
// directory locks an account after a few wrong passwords, so guesses spread
// over many addresses must never reach it in that number: at most
// accountMaxFailures binds of a budget fail within accountWindowMs, so the
// directory sees at most kDesksPerAccount + 1 times that many for one
// account, and only accountMaxFailures of them from places that are not
// his desks. A check counts from the moment it is let through (reserveBind),
// not only once it has failed. A bind the directory did not answer is no
// wrong password: it holds its budget's place only while that directory
// stays silent (no bind of its domain answered since), so the directory is
// sent no more than that bound of unanswered binds; once such binds fill a
// budget, one check at a time first asks the directory an anonymous bind
// (probeFirst) and sends the password only when that is answered. An answer
// that is neither a pass nor a wrong password (Declined) counts as neither.
//
// The checks take the directory's turns in the order of evidence
// (offerCheck, takeTurns): first the check whose host has shown the fewest
// wrong passwords within the window, its checks of other accounts still
// waiting or under way counted with them (a host's checks over many
// accounts share one standing: a desk's by its computer, a stranger's by its
// network); then the one whose budget has seen the fewest attempts lately
// (noteAttempt, halving every WorkTurns::kAttemptsHalfLifeMs); among equals
// a desk's, then the oldest. What waits is bounded: past checksWaiting, the
// last in that order is refused unchecked (the one just offered when that
// is it), never a desk's of clean standing while another waits. So a host
// that guesses over many accounts, however long it has been a desk, waits
// behind a person's first login from anywhere.
//
// What no longer counts is forgotten as time passes; each table holds at
// most maxEntries logins, accounts or hosts.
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
    // The wrong passwords kept per host: enough to rank any guesser last.
    static constexpr int kHostWrongKept = 64;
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
    // peer is one of the account's desks and has not lost its precedence.
    bool isDesk(const QString& account, const QString& peer);

    // atDesk: the login comes from a desk of its account (isDesk), so it is
    // counted by its computer, else by its network. True when the attempt
    // must be refused unchecked.
    bool isPaused(const QString& login, const QString& peer, bool atDesk = false);
    // A password checked and refused: counted for the pause, and against
    // the host.
    void recordFailure(const QString& login, const QString& peer, bool atDesk = false);
    void recordSuccess(const QString& login, const QString& peer, bool atDesk = false);

    // A password check of an account let through to the directory, counted
    // in the budget it was let through on until it ends.
    struct BindReservation
    {
        QString account; // as counted; empty: refused
        QString peer;    // the computer
        bool atDesk = false;
        // Unanswered binds fill its budget: the directory is asked an
        // anonymous bind first, and the password goes only when that is
        // answered.
        bool probeFirst = false;

        bool isValid() const { return !account.isEmpty(); }
    };
    enum class BindEnd {
        Failed,     // the directory refused the password
        Passed,     // the password was right: peer is one of the person's desks
        NotAsked,   // the directory never saw the password: dropped before its
                    // turn, the directory could not be asked, or did not answer
                    // the anonymous bind before it
        Unanswered, // the password went out and no answer on it came back
        Declined,   // answered, neither right nor wrong: the account may not
                    // log in now (disabled, locked, a password to change)
    };

    // A reservation for one bind of the account from peer; an invalid one
    // when the account's password must not go to the directory now.
    BindReservation reserveBind(const QString& account, const QString& peer);
    // Each valid reservation ends once. Failed stays counted for the window
    // from now, Unanswered while the directory stays silent; the others give
    // the place back.
    void endBind(const BindReservation& reservation, BindEnd end);

    // A login of the account has come from peer: an attempt, until its
    // check passes.
    void noteAttempt(const QString& account, const QString& peer);

    // A check of the account's password from peer, known by its ticket
    // until it ends. It waits (Waits), or is refused unchecked: its budget
    // holds accountMaxFailures failed binds (RefusedBound), binds its
    // directory did not answer hold it (RefusedUnanswered), or the checks
    // waiting are at their bound and it comes last (RefusedBusy); pushedOut
    // are those it sent past that bound, each refused so.
    using Ticket = quint64;
    enum class Offered { Waits, RefusedBound, RefusedBusy, RefusedUnanswered };
    struct Offer
    {
        Ticket ticket = 0;
        Offered outcome = Offered::Waits;
        QList<Ticket> pushedOut;
    };
    Offer offerCheck(const QString& account, const QString& peer);
    // The best waiting checks that may bind now, at most freeTurns, which
    // then run until endCheck (those in probeFirst asking an anonymous bind
    // first); and those now refused because their account's failed binds
    // came to the bound (refused), or its unanswered ones did (unanswered),
    // while they waited.
    struct Turns
    {
        QList<Ticket> run;
        QSet<Ticket> probeFirst;
        QList<Ticket> refused;
        QList<Ticket> unanswered;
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
    int hostCount() const;

private:
    struct Entry
    {
        QList<QDateTime> failures; // within the window, oldest first
        QDateTime pausedUntil;     // null: never paused
        qint64 pauseMs = 0;        // of the last pause
    };

    struct BindBudget
    {
        QList<QDateTime> failures;   // within the window, oldest first
        QList<QDateTime> unanswered; // while the directory stays silent
        int underWay = 0;            // reserved and not yet ended
        // Attempts lately, as of attemptsAt; they halve every
        // WorkTurns::kAttemptsHalfLifeMs.
        double attempts = 0;
        QDateTime attemptsAt;

        int counted() const { return failures.size() + unanswered.size() + underWay; }
        double attemptsAsOf(const QDateTime& now) const;
        void attempt(const QDateTime& now);
        bool isEmpty(const QDateTime& now) const;
    };

    // What a budget lets a new check do now.
    enum class Room {
        Free,             // bind now
        Probe,            // bind after an anonymous bind is answered
        WaitsForUnderWay, // its own checks under way fill it: wait for them
        HeldByFailures,   // refused: wrong passwords fill it
        HeldBySilence,    // refused: unanswered binds, and a check under way
    };

    struct DeskEntry
    {
        QString peer; // the computer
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

    // A wrong password a host sent, and the login it named, so that the
    // person's own login from there forgives his typos.
    struct Wrong
    {
        QDateTime at;
        QString login;
    };
    struct HostEntry
    {
        QList<Wrong> wrong; // oldest first, at most kHostWrongKept
    };

    // A check offered and not yet run; reservation is invalid while it
    // waits for room in its budget.
    struct Check
    {
        Ticket ticket = 0;
        QString account; // as counted
        QString peer;    // the computer
        BindReservation reservation;
        bool atDesk = false; // as of the last sort
    };

    static QString pauseKey(const QString& login, const QString& peer, bool atDesk);
    // The texts a peer address is counted under: its computer, its network.
    // A text that is no address counts as itself.
    static QString computer(const QString& peer);
    static QString network(const QString& peer);
    // Both, once each (an IPv4 address is its own network).
    static QStringList hostsOf(const QString& peer);
    // The domain part of a directory account ("ivanov@3": "3").
    static QString domainOf(const QString& accountKey);
    static void dropOlderThan(QList<QDateTime>& stamps, const QDateTime& now, qint64 windowMs);
    bool isPausedEntry(const Entry& entry, const QDateTime& now) const;
    static DeskEntry* deskOf(AccountEntry& entry, const QString& computer);
    // The desk of that computer that keeps its precedence; null for any
    // other place.
    DeskEntry* standingDeskOf(AccountEntry& entry, const QString& computer, const QDateTime& now);
    // The desk becomes his latest, made when new (pushing out his oldest
    // past kDesksPerAccount), and is stored when due.
    void rememberDeskUnlocked(AccountEntry& entry, const QString& accountKey, const QString& computer,
                              const QDateTime& now);
    Room roomIn(BindBudget& budget, const QString& accountKey, const QDateTime& now);
    BindReservation reserveBindUnlocked(const QString& accountKey, const QString& computer, const QDateTime& now);
    void endBindUnlocked(const BindReservation& reservation, BindEnd end, const QDateTime& now);
    // The budget a check of the entry from the peer counts in; atDesk, when
    // given, says whether it is a desk's.
    BindBudget& budgetOf(AccountEntry& entry, const Check& check, const QDateTime& now, bool* atDesk = nullptr);
    // Wrong passwords from the host (a computer or a network) within the
    // window.
    int wrongFrom(const QString& host, const QDateTime& now) const;
    bool hasGuessed(const QString& computer, const QDateTime& now) const;
    void noteWrongUnlocked(const QString& login, const QString& peer, const QDateTime& now);
    void forgiveUnlocked(const QString& login, const QString& peer);
    // The checks waiting, best first; each one's standing (lower is better)
    // in standing, when given.
    void sortChecksUnlocked(const QDateTime& now, QHash<Ticket, int>* standing = nullptr);
    void leaveWaitingUnlocked(const QString& accountKey);
    // Takes the check out of the waiting, giving back what it reserved.
    void dropCheckUnlocked(std::vector<Check>::iterator check, const QDateTime& now);
    void forgetStaleUnlocked(const QDateTime& now);
    void makeRoomUnlocked(const QDateTime& now);
    void makeAccountRoomUnlocked(const QDateTime& now);
    void makeHostRoomUnlocked(const QDateTime& now);
    // The account's entry (the key in lower case), made when new.
    AccountEntry& accountUnlocked(const QString& accountKey, const QDateTime& now);
    QDateTime now() const;

    const Limits m_limits;
    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries;
    QHash<QString, AccountEntry> m_accounts;
    QHash<QString, HostEntry> m_hosts;
    // When each domain's directory last answered a bind.
    QHash<QString, QDateTime> m_answeredAt;
    // Offered and not yet run, in the order offered until sorted.
    std::vector<Check> m_checks;
    QHash<Ticket, BindReservation> m_running;
    Ticket m_lastTicket = 0;
    QDateTime m_lastSweep;
    Clock m_clock;
    StoreDesk m_storeDesk;
};
