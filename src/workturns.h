#pragma once

#include <QThread>
#include <QtGlobal>

// What each kind of work that users and outside systems ask for may take of
// the server, in what order, and what happens past it: the turns and budgets
// of work, in one place, as the order of places is (Admission::kOrder), and
// the same table in docs/architecture.md. A user's own work is never
// refused, and never waits more than seconds, for work that an outsider (a
// peer without a session, a SOAP client) can ask for: such work takes turns
// and budgets of its own, and the order puts what keeps failing last.
//
//   work                 may take                     order               past it
//   ----                 --------                     -----               -------
//   users' long work     usersWorkTurns() workers     users in turn,      waits its user's
//   (listings, reports,  (fewer under a lowered       a slice each        turn; dropped once
//   deletion checks)     open-files limit)                                its client has gone
//   warehouse requests   one worker                   users in turn       waits, holding no
//                                                                         worker
//   logins               the command thread, in       accounts in turn;   dropped once its
//                        passes of kLoginPassMs       in one, its         connection has gone
//                                                     person's desks
//                                                     first, then its
//                                                     addresses in turn
//   directory checks     ldap_check_threads binds     fewest wrong pass-  the last in that
//                        at once; checksWaitingFor()  words shown by the  order refused
//                        waiting; domain_bind_max_    host, its checks    unchecked ("not
//                        failures binds an account    of other accounts   checked", code 14),
//                        a window, those under way    counted; then       never a clean
//                        counted; each of its         fewest tries of     desk's while
//                        person's desks a budget of   the budget lately   another waits;
//                        its own, all other           (halving every      one held only by
//                        addresses one                kAttemptsHalfLife-  its own account's
//                                                     Ms), then a desk's, waits for them
//                                                     then oldest
//   SOAP answers made    kAnswersMadeAtOnce at once,  addresses in turn,  the busy fault, at
//   (the SQL command     kAnswersWaitingToBeMade      the one cut short   once or past
//   thread, the cache)   waiting, at most half the    least lately        soap_wait_ms
//                        places with those made       first (halving
//                                                     every kAttempts-
//                                                     HalfLifeMs), each
//                                                     its oldest
//   SOAP answers'        soap_spool_budget_mib made   as pages come       a page waits for
//   spools (the data     and not yet sent, of the                         room, then the busy
//   disk)                room an upload would find:                       fault past
//                        beyond the uploads' reserve                      soap_wait_ms
//                        and the uploads under way
//   a SOAP reader's      while it takes kReader-      the admission's     slower: taken for a
//   place                FloorBytesPerSecond over     order (moving:      whole request; a
//                        kReaderWindowMs, after       Underway)           stop does not wait
//                        kReaderGraceMs                                   for it
//   unread replies       cmd_reply_budget_mib, all    —                   the user or address
//   (every channel)      channels                                         holding the most
//                                                                         loses connections
//
// When one is full, what gives way is what has shown least and needs it
// least, by the same order of evidence as places (an outsider's before a
// user's, a reader below the floor before an answer that waits), and never
// the one request that needs little:
//
//   full                 who gives way
//   ----                 -------------
//   users' long work     nobody is refused: each user's next slice waits
//                        behind each other user's
//   warehouse requests   each user's next waits behind the others'
//   logins               each account's next waits behind the others';
//                        within an account's turn, its other addresses'
//                        behind its person's desks
//   directory checks     the check last in the order (the host that has
//                        shown most), refused unchecked; never a desk's
//                        that has shown nothing while another waits
//   SOAP answers made    the newcomer; or, where another address has at
//                        least two more waiting than the newcomer's, that
//                        address's latest
//   SOAP answers'        by SpoolBudget::kOrder, least first: answers sent
//   spools               below the reader's floor, answers being made,
//                        answers sent at the floor; within each the address
//                        holding the most, then the largest. The volume
//                        (an upload taken, the databases or a backup
//                        writing) takes from any; an answer that waits only
//                        from those below the floor and from answers being
//                        made past a fair share by address, and only where
//                        that makes its room. An answer a socket holds
//                        whole is made in memory and needs none.
//   a SOAP reader's      by the admission's order: below the floor, to a
//   place                whole request that waits; at the floor, never
//   unread replies       the user or address holding the most, its largest
//   (every channel)      connection first
namespace WorkTurns {

// The shared workers of users' long work: half the cores, at least two, so
// a user's small request waits behind one slice of another's at most.
inline int usersWorkTurns()
{
    return qMax(2, QThread::idealThreadCount() / 2);
}

// A pass over the logins waiting ends once it has taken this long (a few
// logins' work), so that connections are read and admitted in between and
// a login that comes later still joins the turns soon.
constexpr int kLoginPassMs = 5;

// "Lately" for the order of the directory's checks: a person's tries of a
// minute ago still count, a guesser's of an hour ago no longer.
constexpr qint64 kAttemptsHalfLifeMs = 60 * 1000;
// Checks that wait for the directory's turns, per turn: what the directory
// makes in a few of its answers, so the best check waits seconds at most,
// and the logins waiting hold few connections.
constexpr int kChecksWaitingPerTurn = 4;
// But never fewer than a person's client products started together need,
// each its own login.
constexpr int kLeastChecksWaiting = 8;
// The bound of the checks waiting when the directory takes turns at once.
constexpr int checksWaitingFor(int turns)
{
    return qMax(kLeastChecksWaiting, kChecksWaitingPerTurn * turns);
}

// getDocuments of every coded document of an office (20 000, 5.4 MB) is
// made in about 0.13 s alone on the development machine: 5 ms of page reads
// on the SQL command thread, the rest its items (each document's sum from
// the documents cache) and its spool on its connection's thread, a core's
// work. Four at once take four cores at most, leave a user's write behind
// four page reads at most, and make some thirty such answers a second.
constexpr int kAnswersMadeAtOnce = 4;
// Those waiting have seven turns to wait at most: about a second on a quiet
// machine, a few under a flood's load (0.4 to 1 s an answer, its sending
// included), far within an answer's wait (soap_wait_ms, 30 s), so an outside
// system asking a dozen at once is served, not told the server is busy.
// More would hold places for answers made only at the end of their wait.
// Never more than half the channel's places less those being made, so the
// others are left to requests answered at once (a GET, the WSDL).
constexpr int kAnswersWaitingToBeMade = 28;

// A client taking its answer slower than this (128 kbit/s, below any line
// an outside system reads over) holds its place only while no whole request
// waits for one.
constexpr qint64 kReaderFloorBytesPerSecond = 16 * 1024;
// The rate is what the client took over the last kReaderWindowMs, from
// kReaderGraceMs after the answer's first piece: a client's first reads
// fill its receive buffer at once, its pauses between reads are shorter.
constexpr int kReaderWindowMs = 2000;
constexpr int kReaderGraceMs = 2000;

} // namespace WorkTurns
