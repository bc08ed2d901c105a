#include "Commands/CoreCommands/loginturns.h"

#include "workturns.h"

#include <QElapsedTimer>
#include <QMetaObject>

LoginTurns* LoginTurns::instance()
{
    static LoginTurns turns;
    return &turns;
}

void LoginTurns::queue(const QString& account, std::function<void()> work)
{
    std::deque<std::function<void()>>& logins = m_logins[account];
    if (logins.empty())
        m_turns.push_back(account);
    logins.push_back(std::move(work));
    ++m_waiting;
    schedulePass();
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
    m_passDue = false;
    QElapsedTimer pass;
    pass.start();
    while (!m_turns.empty() && pass.elapsed() < WorkTurns::kLoginPassMs) {
        const QString account = m_turns.front();
        m_turns.pop_front();
        const auto logins = m_logins.find(account);
        std::function<void()> work = std::move(logins->front());
        logins->pop_front();
        if (logins->empty())
            m_logins.erase(logins);
        else
            m_turns.push_back(account);
        --m_waiting;
        work();
    }
    if (!m_turns.empty())
        schedulePass();
}
