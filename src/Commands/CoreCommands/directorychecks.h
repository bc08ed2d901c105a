#pragma once

#include "Commands/CoreCommands/loginthrottle.h"
#include "ldap/domaindirectory.h"
#include "workscheduler.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>

#include <atomic>
#include <functional>

// The directory's password checks of domain logins, run on threads of their
// own: a directory that never answers holds a thread for its whole time-out
// and must not starve other users of the shared workers. At most turns
// checks run at once; the others wait in the order LoginThrottle keeps (the
// accounts tried least lately first), bounded there, and a check whose
// connection has gone before its turn is dropped without reaching the
// directory. Any thread; each check's done is called once, on the thread
// that offered it when it is refused at once, on a worker otherwise.
class DirectoryChecks
{
public:
    enum class Answer {
        Accepted,     // the directory took the password
        Refused,      // it did not
        Declined,     // it answered that the account may not log in now
        Unanswered,   // not checked: the directory could not be asked, or did not answer
        RefusedBound, // not checked: the account's failed binds fill its bound
        RefusedBusy,  // not checked: checks tried less lately fill the wait
        NotAsked,     // dropped before its turn: its client left, or the service stops
    };
    // On a worker: what the directory says of the password; with
    // probeFirst, only once it has answered an anonymous bind (NotSent when
    // it does not).
    using Ask = std::function<DomainDirectory::PasswordCheck(bool probeFirst)>;
    using Done = std::function<void(Answer)>;

    // The one the logins use, with ldap_check_threads turns. Never
    // destroyed: the service's stop waits for its checks with a bound, and a
    // check that outlives it must still find it.
    static DirectoryChecks* instance();

    DirectoryChecks(int turns, LoginThrottle* throttle);

    // A check of account (as the throttle counts it) from peer.
    void check(const QString& account, const QString& peer, WorkScheduler::Gone gone, Ask ask, Done done);

    // For the service's stop: drops the checks waiting (NotAsked) and
    // refuses new ones until resume().
    void stop();
    void resume();
    // Waits for the checks under way, each of which ends within its
    // ldap_timeout_ms; false when one still runs at the deadline.
    bool waitForDone(QDeadlineTimer deadline);
    // Starts the threads now and keeps them (HeldThreads).
    void holdThreads();
    int threads() const;

private:
    struct Pending
    {
        WorkScheduler::Gone gone;
        Ask ask;
        Done done;
        bool running = false;
        bool probeFirst = false;
    };

    // Drops the waiting checks whose clients have left, and starts the best
    // of the others while turns are free.
    void pump();
    void run(LoginThrottle::Ticket ticket, const Pending& pending);

    LoginThrottle* const m_throttle;
    const int m_turns;
    WorkScheduler m_workers;
    std::atomic_bool m_stopping{false};
    QMutex m_mutex;
    QHash<LoginThrottle::Ticket, Pending> m_pending;
    int m_running = 0;
};
