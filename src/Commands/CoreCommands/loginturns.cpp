/*
 * Keeps callbacks in queues per account and runs them round-robin from the event loop. queue()
 * files a callback and schedules a pass; runPass() takes one from the front account, which rejoins
 * the back if it has more: A with three and B with one run A, B, A, A. An account stands in
 * m_turns once while it has callbacks, so both containers must change together.
 */
#include "Commands/CoreCommands/loginturns.h"

#include "workturns.h"

#include <QElapsedTimer>
#include <QMetaObject>

LoginTurns* LoginTurns::instance()
{
    static LoginTurns turns;
    return &turns;
}

void LoginTurns::queue(const QString& account, const QString& peer, bool atDesk, std::function<void()> work)
{
    AccountLogins& logins = m_logins[account];
    if (logins.isEmpty())
        m_turns.push_back(account);
    if (atDesk) {
        logins.fromDesks.push_back(std::move(work));
    } else {
        Logins& ofPeer = logins.byPeer[peer];
        if (ofPeer.empty())
            logins.peerTurns.push_back(peer);
        ofPeer.push_back(std::move(work));
    }
    ++m_waiting;
    schedulePass();
}

std::function<void()> LoginTurns::AccountLogins::takeNext()
{
    std::function<void()> work;
    if (!fromDesks.empty()) {
        work = std::move(fromDesks.front());
        fromDesks.pop_front();
        return work;
    }
    // Copied, since the pop destroys the front element. The account must not be empty here.
    const QString peer = peerTurns.front();
    peerTurns.pop_front();
    const auto logins = byPeer.find(peer);
    work = std::move(logins->front());
    logins->pop_front();
    if (logins->empty())
        byPeer.erase(logins);
    else
        peerTurns.push_back(peer);
    return work;
}

// Queued, so that the reads and arrivals already waiting in the event loop
// come first.
void LoginTurns::schedulePass()
{
    if (m_passDue)
        return;
    m_passDue = true;
    QMetaObject::invokeMethod(this, &LoginTurns::runPass, Qt::QueuedConnection);
}

void LoginTurns::runPass()
{
    // Cleared first, so that a callback queued during this pass can schedule the next.
    m_passDue = false;
    QElapsedTimer pass;
    pass.start();
    // Time is checked only between callbacks, so a long one overruns the limit.
    while (!m_turns.empty() && pass.elapsed() < WorkTurns::kLoginPassMs) {
        const QString account = m_turns.front();
        m_turns.pop_front();
        const auto logins = m_logins.find(account);
        std::function<void()> work = logins->takeNext();
        if (logins->isEmpty())
            m_logins.erase(logins);
        else
            m_turns.push_back(account);
        // The queues are settled before the call, because work may itself call queue().
        --m_waiting;
        work();
    }
    if (!m_turns.empty())
        schedulePass();
}
