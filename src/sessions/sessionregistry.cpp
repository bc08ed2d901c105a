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
    insertUnlocked(sessionId, record);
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
    if (isIdle(it->record, current)) {
        endIdleSessionUnlocked(sessionId);
        return false;
    }
    stampActivityUnlocked(sessionId, *it, current);
    return true;
}

SessionRegistry::SessionUse SessionRegistry::useSession(const QString& sessionId)
{
    QMutexLocker locker(&m_mutex);
    SessionUse use;
    auto it = m_sessions.find(sessionId);
    if (it != m_sessions.end()) {
        const QDateTime current = now();
        if (!isIdle(it->record, current)) {
            stampActivityUnlocked(sessionId, *it, current);
            use.live = true;
            use.user = it->record;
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
    auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.cend() || isIdle(it->record, now()))
        return SessionUserInfo();
    return it->record;
}

bool SessionRegistry::hasSession(const QString& sessionId) const
{
    QMutexLocker locker(&m_mutex);
    auto it = m_sessions.constFind(sessionId);
    return it != m_sessions.cend() && !isIdle(it->record, now());
}

int SessionRegistry::endSessionsOfRemoved(const QList<qint64>& userIds)
{
    const QSet<qint64> removed(userIds.cbegin(), userIds.cend());
    QMutexLocker locker(&m_mutex);
    int ended = 0;
    for (qint64 userId : removed) {
        // A copy: each removal below changes the user's entry.
        const QMap<int, QString> sessions = m_byUser.value(userId);
        for (const QString& sessionId : sessions) {
            ++m_lookedAt;
            const SessionUserInfo session = takeUnlocked(sessionId);
            LOG_DBG << "session ended: its user was removed:" << session.id
                    << "client:" << Utils::getProductTypeName(session.clientType);
            journalEndedSession(session);
            m_endedByRemoval.insert(sessionId);
            ++ended;
        }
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

qint64 SessionRegistry::sessionsLookedAt() const
{
    QMutexLocker locker(&m_mutex);
    return m_lookedAt;
}

void SessionRegistry::clearInvalidSessions()
{
    QMutexLocker locker(&m_mutex);
    clearInvalidSessionsUnlocked();
}

void SessionRegistry::insertUnlocked(const QString& sessionId, const SessionUserInfo& record)
{
    Session& session = *m_sessions.insert(sessionId, Session{record, m_byActivity.end()});
    m_byUser[record.id].insert(record.clientType, sessionId);
    stampActivityUnlocked(sessionId, session, record.lastActivity);
}

SessionUserInfo SessionRegistry::takeUnlocked(const QString& sessionId)
{
    auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end())
        return SessionUserInfo();
    const Session session = *it;
    m_sessions.erase(it);
    if (session.activity != m_byActivity.end())
        m_byActivity.erase(session.activity);
    auto user = m_byUser.find(session.record.id);
    if (user != m_byUser.end() && user->value(session.record.clientType) == sessionId) {
        user->remove(session.record.clientType);
        if (user->isEmpty())
            m_byUser.erase(user);
    }
    return session.record;
}

void SessionRegistry::removeUserUnlocked(const QString& sessionId)
{
    const SessionUserInfo removed = takeUnlocked(sessionId);
    if (!removed.isValid())
        LOG_ERR << "remove invalid user";
}

// A session moves to the end of the order as it is used, so that a request
// costs the same as a lookup; with a clock that went back it takes its
// place among the others by its time.
void SessionRegistry::stampActivityUnlocked(const QString& sessionId, Session& session, const QDateTime& at)
{
    session.record.lastActivity = at;
    const bool placed = session.activity != m_byActivity.end();
    if (!at.isValid()) {
        if (placed)
            m_byActivity.erase(session.activity);
        session.activity = m_byActivity.end();
        return;
    }
    const qint64 key = at.toMSecsSinceEpoch();
    if (!placed) {
        session.activity = m_byActivity.emplace_hint(m_byActivity.end(), key, sessionId);
    } else if (session.activity->first != key) {
        ActivityOrder::node_type node = m_byActivity.extract(session.activity);
        node.key() = key;
        session.activity = m_byActivity.insert(m_byActivity.end(), std::move(node));
    }
}

// Only the idle ones and the first still active are looked at: past it every
// session was heard from later.
void SessionRegistry::clearInvalidSessionsUnlocked()
{
    const QDateTime current = now();
    if (!current.isValid())
        return;
    const qint64 idleBefore = current.toMSecsSinceEpoch() - IdleLimitMs;
    while (!m_byActivity.empty()) {
        ++m_lookedAt;
        if (m_byActivity.begin()->first >= idleBefore)
            return;
        // A copy: the removal frees the order's own.
        const QString sessionId = m_byActivity.begin()->second;
        endIdleSessionUnlocked(sessionId);
    }
}

bool SessionRegistry::isIdle(const SessionUserInfo& session, const QDateTime& now)
{
    return session.lastActivity.isValid() && session.lastActivity.msecsTo(now) > IdleLimitMs;
}

void SessionRegistry::endIdleSessionUnlocked(const QString& sessionId)
{
    const SessionUserInfo session = m_sessions.value(sessionId).record;
    LOG_DBG << "dead user:" << session.id << "system login:" << session.systemLogin
            << "client:" << Utils::getProductTypeName(session.clientType);
    journalEndedSession(session);
    removeUserUnlocked(sessionId);
}

// At most one older session goes: the registry never holds two sessions of
// the same user and client product.
void SessionRegistry::displaceSameUserAndClient(const SessionUserInfo& record)
{
    const auto user = m_byUser.constFind(record.id);
    if (user == m_byUser.cend())
        return;
    const auto older = user->constFind(record.clientType);
    if (older == user->cend())
        return;
    ++m_lookedAt;
    LOG_DBG << "remove user:" << record.id << "system login:" << record.systemLogin
            << "client:" << Utils::getProductTypeName(record.clientType);
    // A copy: the removal frees the index's own.
    const QString displacedId = *older;
    removeUserUnlocked(displacedId);
    m_displaced.add(displacedId, record.id, record.clientType);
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
