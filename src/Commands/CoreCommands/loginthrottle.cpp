#include "Commands/CoreCommands/loginthrottle.h"

#include <QMutexLocker>

LoginThrottle* LoginThrottle::instance()
{
    static LoginThrottle throttle;
    return &throttle;
}

LoginThrottle::LoginThrottle() = default;

void LoginThrottle::setClock(Clock clock)
{
    QMutexLocker locker(&m_mutex);
    m_clock = std::move(clock);
}

QDateTime LoginThrottle::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

// Logins are matched ignoring case, as the users table matches them.
QString LoginThrottle::key(const QString& login, const QString& peer)
{
    return login.toLower() + QLatin1Char('\n') + peer;
}

bool LoginThrottle::isPaused(const QString& login, const QString& peer)
{
    QMutexLocker locker(&m_mutex);
    auto it = m_entries.find(key(login, peer));
    if (it == m_entries.end() || it->pausedUntil.isNull())
        return false;
    const QDateTime current = now();
    if (current >= it->pausedUntil) {
        m_entries.erase(it);
        return false;
    }
    it->pauseMs = qMin(it->pauseMs * 2, kMaxPauseMs);
    it->pausedUntil = current.addMSecs(it->pauseMs);
    return true;
}

void LoginThrottle::recordFailure(const QString& login, const QString& peer)
{
    QMutexLocker locker(&m_mutex);
    const QDateTime current = now();
    if (m_entries.size() > kPruneAbove)
        pruneUnlocked(current);
    Entry& entry = m_entries[key(login, peer)];
    dropOldFailures(entry, current);
    entry.failures.append(current);
    if (entry.failures.size() < kMaxFailures)
        return;
    entry.failures.clear();
    entry.pauseMs = kFirstPauseMs;
    entry.pausedUntil = current.addMSecs(entry.pauseMs);
}

void LoginThrottle::recordSuccess(const QString& login, const QString& peer)
{
    QMutexLocker locker(&m_mutex);
    m_entries.remove(key(login, peer));
}

int LoginThrottle::size() const
{
    QMutexLocker locker(&m_mutex);
    return m_entries.size();
}

void LoginThrottle::dropOldFailures(Entry& entry, const QDateTime& now)
{
    while (!entry.failures.isEmpty() && entry.failures.first().msecsTo(now) >= kFailureWindowMs)
        entry.failures.removeFirst();
}

void LoginThrottle::pruneUnlocked(const QDateTime& now)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        dropOldFailures(*it, now);
        const bool paused = !it->pausedUntil.isNull() && now < it->pausedUntil;
        if (!paused && it->failures.isEmpty())
            it = m_entries.erase(it);
        else
            ++it;
    }
}
