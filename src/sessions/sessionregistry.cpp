#include "sessions/sessionregistry.h"

#include "journalsink.h"
#include "logging.h"
#include "serversettings.h"
#include "utils.h"

#include <QMutexLocker>
#include <QThread>

namespace {

// A session the server ends, not its client (idle past the limit, or its
// user removed), gets the same Logout row, so the journal never shows a user
// logged in whose session is gone. The sink never calls back into the
// registry, so it may be called under the registry's mutex.
void journalEndedSession(const SessionUserInfo& session)
{
    if (IJournalSink* sink = Utils::journalSink())
        sink->logLostConnection(session);
}

} // namespace

SessionRegistry* SessionRegistry::instance()
{
    static SessionRegistry registry;
    return &registry;
}

SessionRegistry::SessionRegistry(QObject* parent)
    : QObject(parent)
    , m_sweepTimer(this)
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    m_sweepTimer.setInterval(SweepIntervalMs);
    connect(&m_sweepTimer, &QTimer::timeout, this, &SessionRegistry::clearInvalidSessions);
    m_sweepTimer.start();
}

void SessionRegistry::setClock(Clock clock)
{
    QMutexLocker locker(&m_mutex);
    m_clock = std::move(clock);
}

int SessionRegistry::addUser(const QString& sessionId, SessionUserInfo& record)
{
    QMutexLocker locker(&m_mutex);
    if (m_serverState != StateRunning)
        return m_serverState == StateLoading ? ServerLoading : ServerStopping;

    record.lastActivity = now();
    if (m_sessions.contains(sessionId)) {
        LOG_DBG << QStringLiteral("user %1 is online").arg(record.id);
        return AlreadyOnline;
    }
    displaceSameUserAndClient(record);
    clearInvalidSessionsUnlocked();
    restartSweepTimer();
    m_sessions.insert(sessionId, record);
    m_peakCount = qMax(m_peakCount, m_sessions.size());
    return Registered;
}

void SessionRegistry::removeUser(const QString& sessionId)
{
    QMutexLocker locker(&m_mutex);
    removeUserUnlocked(sessionId);
}

// A session idle past the limit ends when it is next used, as the sweep
// would have ended it; the sweep only comes every interval.
bool SessionRegistry::updateUserActivity(const QString& sessionId)
{
    QMutexLocker locker(&m_mutex);
    auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end())
        return false;
    const QDateTime current = now();
    if (isIdle(*it, current)) {
        endIdleSessionUnlocked(sessionId);
        return false;
    }
    it->lastActivity = current;
    return true;
}

SessionRegistry::SessionUse SessionRegistry::useSession(const QString& sessionId)
{
    QMutexLocker locker(&m_mutex);
    SessionUse use;
    auto it = m_sessions.find(sessionId);
    if (it != m_sessions.end()) {
        const QDateTime current = now();
        if (!isIdle(*it, current)) {
            it->lastActivity = current;
            use.live = true;
            use.user = *it;
            return use;
        }
        endIdleSessionUnlocked(sessionId);
    }
    use.displaced = m_displaced.contains(sessionId);
    return use;
}

SessionUserInfo SessionRegistry::getSession(const QString& sessionId) const
{
    QMutexLocker locker(&m_mutex);
    const SessionUserInfo session = m_sessions.value(sessionId);
    return isIdle(session, now()) ? SessionUserInfo() : session;
}

bool SessionRegistry::hasSession(const QString& sessionId) const
{
    QMutexLocker locker(&m_mutex);
    auto it = m_sessions.constFind(sessionId);
    return it != m_sessions.cend() && !isIdle(*it, now());
}

int SessionRegistry::endSessionsOfRemoved(const QList<qint64>& userIds)
{
    const QSet<qint64> removed(userIds.cbegin(), userIds.cend());
    QMutexLocker locker(&m_mutex);
    int ended = 0;
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (!removed.contains(it.value().id)) {
            ++it;
            continue;
        }
        LOG_DBG << "session ended: its user was removed:" << it.value().id
                << "client:" << Utils::getProductTypeName(it.value().clientType);
        journalEndedSession(it.value());
        m_endedByRemoval.insert(it.key());
        it = m_sessions.erase(it);
        ++ended;
    }
    return ended;
}

bool SessionRegistry::isEndedByRemoval(const QString& sessionId) const
{
    QMutexLocker locker(&m_mutex);
    return m_endedByRemoval.contains(sessionId);
}

bool SessionRegistry::isSessionDisplaced(const QString& sessionId) const
{
    QMutexLocker locker(&m_mutex);
    return m_displaced.contains(sessionId);
}

void SessionRegistry::clearDisplacedSessions()
{
    QMutexLocker locker(&m_mutex);
    m_displaced.clear();
}

int SessionRegistry::displacedCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_displaced.size();
}

void SessionRegistry::setServerState(int state)
{
    QMutexLocker locker(&m_mutex);
    m_serverState = state;
}

int SessionRegistry::getServerState() const
{
    QMutexLocker locker(&m_mutex);
    return m_serverState;
}

void SessionRegistry::setStopTime(const QString& time)
{
    QMutexLocker locker(&m_mutex);
    m_stopTime = time;
}

QString SessionRegistry::getStopTime() const
{
    QMutexLocker locker(&m_mutex);
    return m_stopTime;
}

QString SessionRegistry::getBaseName(qint64 baseId) const
{
    QMutexLocker locker(&m_mutex);
    return ServerSettings::readIniValue(QStringLiteral("bases"), QString::number(baseId)).toString();
}

int SessionRegistry::takePeakSessionCount()
{
    QMutexLocker locker(&m_mutex);
    const int peak = m_peakCount;
    m_peakCount = m_sessions.size();
    return peak;
}

void SessionRegistry::clearInvalidSessions()
{
    QMutexLocker locker(&m_mutex);
    clearInvalidSessionsUnlocked();
}

void SessionRegistry::removeUserUnlocked(const QString& sessionId)
{
    const SessionUserInfo removed = m_sessions.take(sessionId);
    if (!removed.isValid())
        LOG_ERR << "remove invalid user";
}

void SessionRegistry::clearInvalidSessionsUnlocked()
{
    const QDateTime current = now();
    const QHash<QString, SessionUserInfo> snapshot = m_sessions;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        if (isIdle(it.value(), current))
            endIdleSessionUnlocked(it.key());
    }
}

bool SessionRegistry::isIdle(const SessionUserInfo& session, const QDateTime& now)
{
    return session.lastActivity.isValid() && session.lastActivity.msecsTo(now) > IdleLimitMs;
}

void SessionRegistry::endIdleSessionUnlocked(const QString& sessionId)
{
    const SessionUserInfo session = m_sessions.value(sessionId);
    LOG_DBG << "dead user:" << session.id << "system login:" << session.systemLogin
            << "client:" << Utils::getProductTypeName(session.clientType);
    journalEndedSession(session);
    removeUserUnlocked(sessionId);
}

// At most one older session goes: the registry never holds two sessions of
// the same user and client product.
void SessionRegistry::displaceSameUserAndClient(const SessionUserInfo& record)
{
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (!it.value().sameUserAndClient(record))
            continue;
        LOG_DBG << "remove user:" << record.id << "system login:" << record.systemLogin
                << "client:" << Utils::getProductTypeName(record.clientType);
        const QString displacedId = it.key();
        removeUserUnlocked(displacedId);
        m_displaced.add(displacedId, record.id, record.clientType);
        return;
    }
}

// The next sweep comes a full interval after the latest login. A timer can
// only be restarted from its own thread.
void SessionRegistry::restartSweepTimer()
{
    if (QThread::currentThread() == m_sweepTimer.thread())
        m_sweepTimer.start();
    else
        QMetaObject::invokeMethod(&m_sweepTimer, "start", Qt::QueuedConnection);
}

QDateTime SessionRegistry::now() const
{
    return m_clock();
}
