#pragma once

#include "records/sessionuserinfo.h"
#include "sessions/displacedsessions.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>

// The process-wide table of logged-in client sessions, keyed by session id,
// with the server state that decides whether logins are accepted. Sessions
// silent for longer than the idle limit are swept out and journalled as lost
// connections; until the sweep comes, such a session is no longer found and
// ends when it is next used. A session that ends leaves nothing behind but
// its journal row; one displaced by a newer login of its user leaves its id
// until the daily clean-up, within bounds (DisplacedSessions), and one ended
// with its user's removal its id, so what the registry holds stays flat
// under any rate of logins. A login, a request's lookup and the sweep cost
// the same however many sessions are open: the session a login displaces is
// found by its user and client product, and the idle ones in the order of
// their last activity, never by a walk over every session. Every operation
// takes the one registry mutex.
class SessionRegistry : public QObject
{
    Q_OBJECT

public:
    enum ServerState {
        StateRunning = 1,
        StateLoading = 2,       // caches are being filled
        StateStopScheduled = 3,
    };

    enum AddUserResult {
        Registered = 0,
        AlreadyOnline = 2,      // the session id is registered already
        ServerStopping = 4,     // any state but running or loading
        ServerLoading = 14,
    };

    static constexpr int IdleLimitMs = 600000;
    static constexpr int SweepIntervalMs = 600000;

    using Clock = std::function<QDateTime()>;

    // A request's session, as useSession() found it.
    struct SessionUse
    {
        bool live = false;
        // Not live because a newer login of its user ended it.
        bool displaced = false;
        // The record when live, else an empty one.
        SessionUserInfo user;
    };

    static SessionRegistry* instance();

    // The process uses instance(); a separate registry is for tests.
    explicit SessionRegistry(QObject* parent = nullptr);

    // The time source of the last-activity stamps and the idle sweep.
    void setClock(Clock clock);

    int addUser(const QString& sessionId, SessionUserInfo& record);
    void removeUser(const QString& sessionId);
    bool updateUserActivity(const QString& sessionId);
    SessionUserInfo getSession(const QString& sessionId) const;
    // What a request needs of its session, under one lock: when the session
    // is live it is marked active and its record returned.
    SessionUse useSession(const QString& sessionId);
    bool hasSession(const QString& sessionId) const;

    // A removed user keeps no session: every session of these users ends at
    // once, so its next request is answered as for one that has ended, and
    // is journalled as the idle sweep journals its sessions. The number of
    // sessions ended.
    int endSessionsOfRemoved(const QList<qint64>& userIds);
    // Whether the session ended with its user's removal. A transfer under it
    // stops at its next chunk: it began while the session was live, and
    // nothing else asks for the session again.
    bool isEndedByRemoval(const QString& sessionId) const;

    bool isSessionDisplaced(const QString& sessionId) const;
    void clearDisplacedSessions();
    // The displaced ids kept: what displacement leaves in memory.
    int displacedCount() const;

    void setServerState(int state);
    int getServerState() const;
    void setStopTime(const QString& time);
    QString getStopTime() const;

    // The name of a client base, or an empty text for an id the list does
    // not hold. The list is the group "bases" of "settings.ini" (key the id,
    // value the name), the one the user dialog's bases tab reads.
    QString getBaseName(qint64 baseId) const;

    // The peak since the last call; the peak restarts from the sessions open now.
    int takePeakSessionCount();

    // The sessions looked at since the registry was made, by the lookup of
    // the one a login displaces, the idle sweep and the removal of users:
    // what the tests of a login's cost count.
    qint64 sessionsLookedAt() const;

public slots:
    // The idle sweep.
    void clearInvalidSessions();

private:
    // Session ids by last activity (milliseconds since the epoch), oldest
    // first; an order, not a hash, so that the clock may also go back.
    using ActivityOrder = std::multimap<qint64, QString>;
    struct Session
    {
        SessionUserInfo record;
        // Its place in m_byActivity; the order's end while its last
        // activity is not a valid time, which is never idle.
        ActivityOrder::iterator activity;
    };

    // The caller holds m_mutex.
    void insertUnlocked(const QString& sessionId, const SessionUserInfo& record);
    // Out of the table and its indexes; a default record when absent.
    SessionUserInfo takeUnlocked(const QString& sessionId);
    void removeUserUnlocked(const QString& sessionId);
    void stampActivityUnlocked(const QString& sessionId, Session& session, const QDateTime& at);
    void clearInvalidSessionsUnlocked();
    // Journalled as a lost connection, then removed.
    void endIdleSessionUnlocked(const QString& sessionId);
    static bool isIdle(const SessionUserInfo& session, const QDateTime& now);
    void displaceSameUserAndClient(const SessionUserInfo& record);
    void restartSweepTimer();
    QDateTime now() const;

    mutable QMutex m_mutex;
    QHash<QString, Session> m_sessions;
    // The same sessions by user, then client product: at most one each, as
    // a login displaces the one before. Kept in step with m_sessions by
    // insertUnlocked and takeUnlocked alone.
    QHash<qint64, QMap<int, QString>> m_byUser;
    ActivityOrder m_byActivity;
    qint64 m_lookedAt = 0;
    DisplacedSessions m_displaced;
    // Kept for the process's life: a user is removed once, and the registry
    // holds at most one session of a user for each client product, so this
    // grows with the users removed, never with the logins.
    QSet<QString> m_endedByRemoval;
    QTimer m_sweepTimer;
    int m_peakCount = 0;
    QString m_stopTime;
    int m_serverState = StateRunning;
    Clock m_clock;
};
