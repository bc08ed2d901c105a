/*
 * Takes each offered password check through three steps: check() puts it to the throttle, pump()
 * picks those whose turn has come, and run() carries one out on a worker. When a worker ends a
 * check it calls pump() again, so a freed turn passes to the next one waiting. The mutex guards
 * the table of pending checks and the running count, which the offering threads and the workers
 * share. Callbacks are gathered under the lock but called after it is released.
 */
#include "Commands/CoreCommands/directorychecks.h"

#include "serversettings.h"

#include <QMutexLocker>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

using Answer = DirectoryChecks::Answer;
using PasswordCheck = DomainDirectory::PasswordCheck;

Answer answerOf(PasswordCheck check)
{
    switch (check) {
    case PasswordCheck::Accepted:
        return Answer::Accepted;
    case PasswordCheck::Refused:
        return Answer::Refused;
    case PasswordCheck::Declined:
        return Answer::Declined;
    // A value not listed reads as Unanswered to the login, while bindEndOf() reports the same
    // value to the throttle as NotAsked.
    default:
        return Answer::Unanswered;
    }
}

LoginThrottle::BindEnd bindEndOf(PasswordCheck check)
{
    switch (check) {
    case PasswordCheck::Accepted:
        return LoginThrottle::BindEnd::Passed;
    case PasswordCheck::Refused:
        return LoginThrottle::BindEnd::Failed;
    case PasswordCheck::Declined:
        return LoginThrottle::BindEnd::Declined;
    case PasswordCheck::Unanswered:
        return LoginThrottle::BindEnd::Unanswered;
    default:
        return LoginThrottle::BindEnd::NotAsked;
    }
}

} // namespace

// The setting is read at the first call only, so a later change of it leaves the number of turns
// as it was.
DirectoryChecks* DirectoryChecks::instance()
{
    static DirectoryChecks* checks = new DirectoryChecks(ServerSettings::getLdapCheckThreads(), LoginThrottle::instance());
    return checks;
}

// A setting of 0 or less still gives one turn. The worker pool is sized from m_turns, which must
// therefore stay declared before m_workers.
DirectoryChecks::DirectoryChecks(int turns, LoginThrottle* throttle)
    : m_throttle(throttle)
    , m_turns(qMax(1, turns))
    , m_workers(m_turns, WorkScheduler::Pausing::Never)
{
}

int DirectoryChecks::threads() const
{
    return m_workers.maxThreads();
}

void DirectoryChecks::holdThreads()
{
    m_workers.holdThreads();
}

void DirectoryChecks::check(const QString& account, const QString& peer, WorkScheduler::Gone gone, Ask ask,
                            Done done)
{
    std::vector<Done> pushedOut;
    // Stays NotAsked when the service is stopping, as the throttle is then not consulted.
    Answer refused = Answer::NotAsked;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_stopping) {
            const LoginThrottle::Offer offer = m_throttle->offerCheck(account, peer);
            for (const LoginThrottle::Ticket ticket : offer.pushedOut)
                pushedOut.push_back(m_pending.take(ticket).done);
            switch (offer.outcome) {
            case LoginThrottle::Offered::Waits:
                m_pending.insert(offer.ticket, Pending{std::move(gone), std::move(ask), done, false});
                // The table now holds the callback; emptying this copy keeps the check from being
                // answered below while it still waits.
                done = Done();
                break;
            case LoginThrottle::Offered::RefusedBound:
                refused = Answer::RefusedBound;
                break;
            case LoginThrottle::Offered::RefusedBusy:
                refused = Answer::RefusedBusy;
                break;
            case LoginThrottle::Offered::RefusedUnanswered:
                refused = Answer::Unanswered;
                break;
            }
        }
    }
    // Called without the lock: the mutex is not recursive, so a callback that offered another
    // check would otherwise deadlock.
    for (const Done& out : pushedOut)
        out(Answer::RefusedBusy);
    if (done)
        done(refused);
    pump();
}

void DirectoryChecks::pump()
{
    std::vector<std::pair<Done, Answer>> ended;
    std::vector<std::pair<LoginThrottle::Ticket, Pending>> starts;
    {
        QMutexLocker locker(&m_mutex);
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            // A running check is left alone even if its client has gone, as its worker's end
            // callback still has to take the entry.
            if (!it->running && it->gone && it->gone->load()) {
                m_throttle->withdrawCheck(it.key());
                ended.emplace_back(std::move(it->done), Answer::NotAsked);
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
        if (!m_stopping) {
            // Asks for the free turns only: with 4 turns and 3 checks running, for 1.
            const LoginThrottle::Turns turns = m_throttle->takeTurns(m_turns - m_running);
            for (const LoginThrottle::Ticket ticket : turns.refused)
                ended.emplace_back(m_pending.take(ticket).done, Answer::RefusedBound);
            for (const LoginThrottle::Ticket ticket : turns.unanswered)
                ended.emplace_back(m_pending.take(ticket).done, Answer::Unanswered);
            for (const LoginThrottle::Ticket ticket : turns.run) {
                Pending& pending = m_pending[ticket];
                pending.running = true;
                pending.probeFirst = turns.probeFirst.contains(ticket);
                ++m_running;
                // Copied, since the table may change once the lock is released; the entry itself
                // stays until the check ends.
                starts.emplace_back(ticket, pending);
            }
        }
    }
    for (const auto& end : ended)
        end.first(end.second);
    for (const auto& start : starts)
        run(start.first, start.second);
}

// A check whose turn comes once its client has gone, or once the service
// stops, asks nothing and ends as not asked, as does one the stop refuses
// outright.
void DirectoryChecks::run(LoginThrottle::Ticket ticket, const Pending& pending)
{
    // Empty while the directory has not been asked.
    auto said = std::make_shared<std::optional<PasswordCheck>>();
    m_workers.start(
        0, WorkScheduler::Gone(),
        [this, said, gone = pending.gone, ask = pending.ask, probeFirst = pending.probeFirst] {
            // Looked at again on the worker, because the client may have left or the stop begun
            // since pump() chose this check.
            if ((gone && gone->load()) || m_stopping)
                return;
            *said = ask(probeFirst);
        },
        [this, ticket, said](bool whole) {
            const bool asked = whole && said->has_value();
            const Answer ended = asked ? answerOf(**said) : Answer::NotAsked;
            // The throttle is told the result before the turn is given back, so the next choice of
            // checks comes after it.
            m_throttle->endCheck(ticket, asked ? bindEndOf(**said) : LoginThrottle::BindEnd::NotAsked);
            Done done;
            {
                QMutexLocker locker(&m_mutex);
                done = m_pending.take(ticket).done;
                --m_running;
            }
            if (done)
                done(ended);
            pump();
        });
}

void DirectoryChecks::stop()
{
    std::vector<Done> dropped;
    {
        QMutexLocker locker(&m_mutex);
        // Set under the lock that check() holds while testing it, so no check can join the table
        // after the sweep below.
        m_stopping = true;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->running) {
                ++it;
                continue;
            }
            m_throttle->withdrawCheck(it.key());
            dropped.push_back(std::move(it->done));
            it = m_pending.erase(it);
        }
    }
    m_workers.stop();
    for (const Done& done : dropped)
        done(Answer::NotAsked);
}

// There is nothing to pump here: stop() removed the waiting checks, and check() added none while
// stopping.
void DirectoryChecks::resume()
{
    m_stopping = false;
    m_workers.resume();
}

bool DirectoryChecks::waitForDone(QDeadlineTimer deadline)
{
    return m_workers.waitForDone(deadline);
}
