/*
 * Drives a session registry through logins, uses, logouts, sweeps and removals under a clock the
 * tests set by hand, and checks its answers, its log lines and what it hands to the journal.
 * Before each test a fresh registry, an emptied recording sink and a log capture are set up; time
 * passes for the registry when a test moves the shared clock. Most tests follow one rule with a
 * few sessions. The largest replays step lists, some of them random, on the registry and on a
 * plain model side by side, and compares the two after each step.
 */
#include "journalsink.h"
#include "logcapture.h"
#include "serversettings.h"
#include "sessions/sessionregistry.h"
#include "testprogramdir.h"
#include "utils.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Lost sessions handed to the journal by the idle sweep.
class RecordingSink : public IJournalSink
{
public:
    // The sink is reached through a global pointer set in init, so what the registry reports can
    // be read back here without a database or a file.
    void logErrorLine(const QString& text) override { errorLines << text; }
    void logLostConnection(const SessionUserInfo& session) override { lost << session; }

    QStringList errorLines;
    // Filled in the order of the reports and holding whole records, so a test can check that the
    // journal still gets the user, client and address of a session already gone from the registry.
    QList<SessionUserInfo> lost;
};

SessionUserInfo makeSession(qint64 userId, int clientType, const QString& systemLogin = QString())
{
    SessionUserInfo session;
    session.id = userId;
    session.clientType = clientType;
    session.systemLogin = systemLogin;
    session.ip = QStringLiteral("10.0.0.%1").arg(userId);
    return session;
}

// A fixed instant rather than the present one, so that stamps can be compared for equality and the
// idle limit can be hit to the millisecond.
const QDateTime StartTime(QDate(2024, 3, 5), QTime(10, 0, 0));

// The registry as its definition reads, by plain walks over every session:
// what the registry's indexes must always agree with. Sessions carry their
// id as the system login, so that the journal's rows name them.
class ReferenceRegistry
{
public:
    struct Session
    {
        qint64 user = 0;
        int client = 0;
        qint64 last = 0;
    };
    // What a use of an id is answered. Both flags stay false for an id that is unknown, logged
    // out, idled out or ended by removal; a live session is answered with displaced unset.
    struct Use
    {
        bool live = false;
        bool displaced = false;
    };

    // Milliseconds since the epoch. It has to move together with the fixture's clock: the test
    // copies the start value and each "wait" step adds the same amount to both.
    qint64 now = 0;
    // May still hold sessions past the idle limit that no sweep or use has ended yet, so being in
    // the map is not the same as being live; isLive adds the time check.
    QMap<QString, Session> sessions;
    // Without a bound, unlike the registry's own store. The two are compared by count, so a step
    // list must not displace more sessions between clean-ups than the registry keeps.
    QSet<QString> displaced;
    // The "clean" step leaves this set alone, and a later login under the same id does not take
    // the id out either.
    QSet<QString> endedByRemoval;
    QStringList lost;

    // The limit itself still counts as active: with 600000 ms, a session idle for 600000 is live
    // and one idle for 600001 is not. After the clock went back the difference can be negative,
    // which also counts as active.
    bool isIdle(const Session& session) const { return now - session.last > SessionRegistry::IdleLimitMs; }
    bool isLive(const QString& id) const { return sessions.contains(id) && !isIdle(sessions.value(id)); }

    // The order of the steps decides the outcome. A taken id is refused before anything is
    // displaced or swept, even if its session is idle. Displacing comes before the sweep, so an
    // idle session of the same user and client ends as displaced and not as lost. The new session
    // goes in last.
    int login(const QString& id, qint64 user, int client)
    {
        if (sessions.contains(id))
            return SessionRegistry::AlreadyOnline;
        for (auto it = sessions.begin(); it != sessions.end(); ++it) {
            if (it->user == user && it->client == client) {
                displaced << it.key();
                sessions.erase(it);
                // One match is enough, since each login removes the former session of its pair and
                // so no pair holds two. Leaving the loop here also keeps the erased iterator from
                // being advanced.
                break;
            }
        }
        sweep();
        sessions.insert(id, Session{user, client, now});
        return SessionRegistry::Registered;
    }
    void sweep()
    {
        for (auto it = sessions.begin(); it != sessions.end();) {
            if (isIdle(*it)) {
                lost << it.key();
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    // A live session gets its time renewed. One past the limit ends here, as a sweep would end it,
    // and is then answered like any id that is gone.
    Use use(const QString& id)
    {
        Use result;
        if (sessions.contains(id)) {
            if (!isIdle(sessions.value(id))) {
                // Set to the present clock even when that lies before the former value, so a use
                // after the clock went back makes the session older.
                sessions[id].last = now;
                result.live = true;
                return result;
            }
            lost << id;
            sessions.remove(id);
        }
        // Reached for ids without a live session. An id displaced earlier, logged in anew and then
        // idled out is still told it was displaced, until the clean-up.
        result.displaced = displaced.contains(id);
        return result;
    }
    // Takes idle sessions along with live ones, as long as no sweep came first, and returns how
    // many ended. They go to the lost list but not to the displaced ones.
    int removeUsers(const QSet<qint64>& users)
    {
        int ended = 0;
        for (auto it = sessions.begin(); it != sessions.end();) {
            if (users.contains(it->user)) {
                lost << it.key();
                endedByRemoval << it.key();
                it = sessions.erase(it);
                ++ended;
            } else {
                ++it;
            }
        }
        return ended;
    }
};

// A random run over few users and products, so that their sessions meet
// often: logins, some of ids still live, uses, logouts (also of ids gone),
// waits around the idle limit (a few back), sweeps, removals of users and
// clean-ups.
QStringList randomSteps(quint32 seed, int count)
{
    // The same seed gives the same steps, so a failing random row can be run again as it was.
    QRandomGenerator random(seed);
    QStringList steps;
    int made = 0;
    // Picks among the ids handed out so far, whether still live or long gone. Before the first
    // login it names "s0", which no session has yet, and so avoids asking for a number below zero
    // choices.
    const auto someId = [&] { return QStringLiteral("s%1").arg(made == 0 ? 0 : random.bounded(made)); };
    // Milliseconds. 600000 lands exactly on the idle limit, 700000 passes it in one go, two waits
    // of 300000 reach it together, and the negative one turns the clock back.
    const qint64 waits[] = {1, 60000, 300000, 600000, 700000, -120000};
    for (int i = 0; i < count; ++i) {
        // The bounds below are cumulative percentages: 35 in 100 are logins, 20 uses, 7 touches, 8
        // logouts, 18 waits, and 4 each for sweeps, removals and clean-ups. A draw of 57, for
        // instance, gives a touch.
        const int kind = random.bounded(100);
        if (kind < 35) {
            // Draws 0 to 2 log in with an id already handed out, which is refused while that
            // session is still held and accepted once it is gone. Other logins take the next new
            // number.
            const QString id = kind < 3 ? someId() : QStringLiteral("s%1").arg(made++);
            // Four users times three clients make twelve pairs, few enough for logins to displace
            // one another throughout a run.
            steps << QStringLiteral("in %1 %2 %3").arg(id).arg(1 + random.bounded(4)).arg(1 + random.bounded(3));
        } else if (kind < 55) {
            steps << QStringLiteral("use ") + someId();
        } else if (kind < 62) {
            steps << QStringLiteral("touch ") + someId();
        } else if (kind < 70) {
            steps << QStringLiteral("out ") + someId();
        } else if (kind < 88) {
            steps << QStringLiteral("wait %1").arg(waits[random.bounded(int(std::size(waits)))]);
        } else if (kind < 92) {
            steps << QStringLiteral("sweep");
        } else if (kind < 96) {
            steps << QStringLiteral("drop %1").arg(1 + random.bounded(4));
        } else {
            steps << QStringLiteral("clean");
        }
    }
    return steps;
}

} // namespace

// Test fixture: init and cleanup run around each test and around each data row, so rows do not see
// each other's sessions, journal or log.
class TestSessionRegistry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void instanceIsOneRegistry();
    void startValues();
    void addUserFollowsServerState_data();
    void addUserFollowsServerState();
    void loginAcceptedAgainWhenLoadingEnds();
    void addUserStampsLastActivity();
    void duplicateSessionIdKeepsFirstRecord();
    void newLoginDisplacesSameUserAndClient();
    void otherClientOrUserIsNotDisplaced_data();
    void otherClientOrUserIsNotDisplaced();
    void displacedIsToldUntilTheDailyCleanUp_data();
    void displacedIsToldUntilTheDailyCleanUp();
    void displacedLeftoversStayFlatOverManyLogins();
    void displacedBoundsDropTheOldest();
    void displacedOfManyAccountsStayWithinTheBound();
    void removedUsersSessionsEnd();
    void indexesFollowAPlainWalk_data();
    void indexesFollowAPlainWalk();
    void costDoesNotGrowWithTheSessionsOpen_data();
    void costDoesNotGrowWithTheSessionsOpen();
    void idleSweepBoundary_data();
    void idleSweepBoundary();
    void idleSweepWithoutJournal();
    void loginSweepsIdleSessions();
    void sweepTimerDrivesTheSweep();
    void updateUserActivityKeepsSessionAlive();
    void idleSessionIsRefusedWhenUsed_data();
    void idleSessionIsRefusedWhenUsed();
    void updateUserActivityOfUnknownId();
    void getSessionOfUnknownIdIsDefault();
    void removeUser();
    void removeUnknownUserWritesErrorLine();
    void peakSessionCount();
    void stopTime();
    void baseNamesComeFromTheSettingsList();
    void sessionIdsAreDistinctAndNamedAfterUser();

private:
    // The registry sees the new time at its next look at the clock; no timer fires and nothing is
    // swept by this alone. A negative value turns the clock back.
    void advance(qint64 ms) { m_now = m_now.addMSecs(ms); }
    void runStep(const QString& step, ReferenceRegistry& reference, QSet<QString>& ids);
    void compareWith(const ReferenceRegistry& reference, const QSet<QString>& ids, const QString& step);

    std::unique_ptr<SessionRegistry> m_registry;
    // Its address is handed to the global sink pointer for the length of a test, so init replaces
    // the contents and leaves the object in place.
    RecordingSink m_sink;
    QDateTime m_now;
    std::unique_ptr<LogCapture> m_log;
};

void TestSessionRegistry::init()
{
    m_now = StartTime;
    m_registry = std::make_unique<SessionRegistry>();
    // The lambda reads the member on each call, so a later advance takes effect without setting
    // the clock again.
    m_registry->setClock([this] { return m_now; });
    m_sink = RecordingSink();
    Utils::setJournalSink(&m_sink);
    m_log = std::make_unique<LogCapture>();
}

// Takes down in the reverse order of init. The global pointer is cleared so that nothing reports
// into this fixture's sink once the test is over.
void TestSessionRegistry::cleanup()
{
    m_log.reset();
    Utils::setJournalSink(nullptr);
    m_registry.reset();
}

// The other tests build their own registry in init, so the shared one carries no state from one
// test to the next.
void TestSessionRegistry::instanceIsOneRegistry()
{
    QVERIFY(SessionRegistry::instance() != nullptr);
    QCOMPARE(SessionRegistry::instance(), SessionRegistry::instance());
}

void TestSessionRegistry::startValues()
{
    QCOMPARE(m_registry->getServerState(), int(SessionRegistry::StateRunning));
    QVERIFY(m_registry->getStopTime().isEmpty());
    QCOMPARE(m_registry->takePeakSessionCount(), 0);

    // The sweep timer is found as a child object of the registry. It has to repeat: a single shot
    // would sweep once, and later idle sessions would then wait for a login or their own next use.
    auto* timer = m_registry->findChild<QTimer*>();
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 600000);
    QVERIFY(timer->isActive());
    QVERIFY(!timer->isSingleShot());
}

// States and replies are written as plain numbers, so that a changed constant shows up here. State
// 7 has no meaning of its own and is refused with the same reply as a scheduled stop.
void TestSessionRegistry::addUserFollowsServerState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("result");

    QTest::newRow("running") << 1 << 0;
    QTest::newRow("loading") << 2 << 14;
    QTest::newRow("stop scheduled") << 3 << 4;
    QTest::newRow("unknown state") << 7 << 4;
}

void TestSessionRegistry::addUserFollowsServerState()
{
    QFETCH(int, state);
    QFETCH(int, result);

    m_registry->setServerState(state);
    QCOMPARE(m_registry->getServerState(), state);
    SessionUserInfo record = makeSession(7, 1);
    QCOMPARE(m_registry->addUser("100_7", record), result);
    QCOMPARE(m_registry->hasSession("100_7"), result == 0);
    QCOMPARE(m_registry->takePeakSessionCount(), result == 0 ? 1 : 0);
    // A refused login must leave the caller's record as it was, without a time stamp.
    if (result != 0)
        QVERIFY(record.lastActivity.isNull());
}

void TestSessionRegistry::loginAcceptedAgainWhenLoadingEnds()
{
    m_registry->setServerState(SessionRegistry::StateLoading);
    SessionUserInfo record = makeSession(7, 1);
    QCOMPARE(m_registry->addUser("100_7", record), int(SessionRegistry::ServerLoading));

    m_registry->setServerState(SessionRegistry::StateRunning);
    QCOMPARE(m_registry->addUser("100_7", record), int(SessionRegistry::Registered));
    QVERIFY(m_registry->hasSession("100_7"));
}

// addUser writes the stamp into the caller's record as well as into the stored one, so the caller
// can go on with the same time the registry holds.
void TestSessionRegistry::addUserStampsLastActivity()
{
    SessionUserInfo record = makeSession(7, 1, "ivanov");
    QVERIFY(record.lastActivity.isNull());
    QCOMPARE(m_registry->addUser("100_7", record), 0);
    QCOMPARE(record.lastActivity, StartTime);

    const SessionUserInfo stored = m_registry->getSession("100_7");
    QCOMPARE(stored.lastActivity, StartTime);
    QCOMPARE(stored.id, qint64(7));
    QCOMPARE(stored.clientType, 1);
    QCOMPARE(stored.systemLogin, QStringLiteral("ivanov"));
    QCOMPARE(stored.ip, QStringLiteral("10.0.0.7"));
}

void TestSessionRegistry::duplicateSessionIdKeepsFirstRecord()
{
    SessionUserInfo first = makeSession(7, 1, "first");
    QCOMPARE(m_registry->addUser("100_7", first), 0);

    advance(5000);
    // A different client, so that the taken id is the sole reason for the refusal. The five
    // seconds in between would show if the refused login had renewed the first session's stamp.
    SessionUserInfo second = makeSession(7, 2, "second");
    QCOMPARE(m_registry->addUser("100_7", second), int(SessionRegistry::AlreadyOnline));

    const SessionUserInfo stored = m_registry->getSession("100_7");
    QCOMPARE(stored.systemLogin, QStringLiteral("first"));
    QCOMPARE(stored.clientType, 1);
    QCOMPARE(stored.lastActivity, StartTime);
    QVERIFY(!m_registry->isSessionDisplaced("100_7"));
    QCOMPARE(m_log->count("user 7 is online"), 1);
}

void TestSessionRegistry::newLoginDisplacesSameUserAndClient()
{
    SessionUserInfo older = makeSession(7, 1, "office");
    QCOMPARE(m_registry->addUser("100_7", older), 0);
    advance(1000);
    SessionUserInfo newer = makeSession(7, 1, "home");
    QCOMPARE(m_registry->addUser("200_7", newer), 0);

    QVERIFY(!m_registry->hasSession("100_7"));
    QVERIFY(m_registry->hasSession("200_7"));
    QVERIFY(m_registry->isSessionDisplaced("100_7"));
    QVERIFY(!m_registry->isSessionDisplaced("200_7"));
    QCOMPARE(m_log->count("remove user:"), 1);
    QCOMPARE(m_log->count("remove invalid user"), 0);
    // A displaced session is not a lost connection: it gets the ordinary log line but no journal
    // entry.
    QVERIFY(m_sink.lost.isEmpty());

    m_registry->clearDisplacedSessions();
    QVERIFY(!m_registry->isSessionDisplaced("100_7"));
    QVERIFY(m_registry->hasSession("200_7"));
}

// Displacement goes by the pair of user and client; each row changes one half of it and keeps the
// other.
void TestSessionRegistry::otherClientOrUserIsNotDisplaced_data()
{
    QTest::addColumn<qint64>("userId");
    QTest::addColumn<int>("clientType");

    QTest::newRow("same user, other client") << qint64(7) << 2;
    QTest::newRow("other user, same client") << qint64(8) << 1;
}

void TestSessionRegistry::otherClientOrUserIsNotDisplaced()
{
    QFETCH(qint64, userId);
    QFETCH(int, clientType);

    SessionUserInfo first = makeSession(7, 1);
    QCOMPARE(m_registry->addUser("100_7", first), 0);
    SessionUserInfo second = makeSession(userId, clientType);
    QCOMPARE(m_registry->addUser("200_x", second), 0);

    QVERIFY(m_registry->hasSession("100_7"));
    QVERIFY(m_registry->hasSession("200_x"));
    QVERIFY(!m_registry->isSessionDisplaced("100_7"));
}

void TestSessionRegistry::displacedIsToldUntilTheDailyCleanUp_data()
{
    QTest::addColumn<int>("newerLogins");
    QTest::addColumn<qint64>("betweenMs");
    QTest::addColumn<int>("otherClientLogins");
    QTest::addColumn<qint64>("askedAfterMs");
    QTest::addColumn<bool>("displaced");

    const int kept = DisplacedSessions::kKeptPerClient;
    const qint64 limit = SessionRegistry::IdleLimitMs;
    const qint64 hour = 3600000;
    QTest::newRow("just displaced") << 1 << qint64(10) << 0 << qint64(0) << true;
    // By then the newer session has idled out too and is swept, yet the older one is still told
    // that it was displaced.
    QTest::newRow("past the idle limit") << 1 << qint64(10) << 0 << limit + 1 << true;
    QTest::newRow("late in the day") << 1 << qint64(10) << 0 << 20 * hour << true;
    // 480 logins three minutes apart fill 24 hours. They leave 480 displaced sessions of one pair,
    // so this row also asks that the bound per pair be no lower than that.
    QTest::newRow("a login every three minutes all day") << 480 << qint64(3 * 60000) << 0 << qint64(0) << true;
    // The first of the newer logins displaces the session asked about, and each further one
    // displaces its forerunner. As many newer logins as are kept therefore just fill the bound,
    // and one more, as in the next row, pushes the oldest out.
    QTest::newRow("behind as many newer as are kept") << kept << qint64(10) << 0 << qint64(0) << true;
    QTest::newRow("behind more than are kept") << kept + 1 << qint64(10) << 0 << qint64(0) << false;
    QTest::newRow("another client's logins keep it") << 1 << qint64(10) << 2 * kept << qint64(0) << true;
}

// A displaced client is told so at its next request until the daily
// clean-up, however long it waited and through the logins of a day. Only
// far more newer logins of its own user and client product push it out;
// another product's logins never do.
void TestSessionRegistry::displacedIsToldUntilTheDailyCleanUp()
{
    QFETCH(int, newerLogins);
    QFETCH(qint64, betweenMs);
    QFETCH(int, otherClientLogins);
    QFETCH(qint64, askedAfterMs);
    QFETCH(bool, displaced);

    SessionUserInfo first = makeSession(7, 1);
    QCOMPARE(m_registry->addUser("100_7", first), 0);
    for (int i = 0; i < newerLogins; ++i) {
        advance(betweenMs);
        SessionUserInfo newer = makeSession(7, 1);
        QCOMPARE(m_registry->addUser(QStringLiteral("%1_7").arg(200 + i), newer), 0);
    }
    // Logins of another client fill a pair of their own. The first of them displaces nothing,
    // since the user had no session on that client.
    for (int i = 0; i < otherClientLogins; ++i) {
        SessionUserInfo other = makeSession(7, 2);
        QCOMPARE(m_registry->addUser(QStringLiteral("%1_7").arg(5000 + i), other), 0);
    }
    advance(askedAfterMs);
    // Sweeping ends idle sessions but must leave the marks of displaced ones alone.
    m_registry->clearInvalidSessions();

    QCOMPARE(m_registry->isSessionDisplaced("100_7"), displaced);
    // Asking through isSessionDisplaced just before has not used up the mark; the use still
    // reports it.
    const SessionRegistry::SessionUse use = m_registry->useSession("100_7");
    QVERIFY(!use.live);
    QCOMPARE(use.displaced, displaced);

    m_registry->clearDisplacedSessions();
    QVERIFY(!m_registry->useSession("100_7").displaced);
}

// One account logged in again and again: each login displaces the one
// before, yet what the registry keeps stops growing at the bound of one
// user and client product, the newest kept, until the daily clean-up.
void TestSessionRegistry::displacedLeftoversStayFlatOverManyLogins()
{
    const int logins = 20000;
    const int kept = DisplacedSessions::kKeptPerClient;
    for (int i = 0; i < logins; ++i) {
        advance(1);
        SessionUserInfo record = makeSession(7, 1);
        QCOMPARE(m_registry->addUser(QStringLiteral("%1_7").arg(i), record), 0);
    }
    QCOMPARE(m_registry->displacedCount(), kept);
    QVERIFY(m_registry->hasSession(QStringLiteral("%1_7").arg(logins - 1)));
    QVERIFY(m_registry->isSessionDisplaced(QStringLiteral("%1_7").arg(logins - 2)));
    // The last login, 19999, is live, so the displaced ids run down from 19998. Were the bound
    // 500, ids 19998 to 19499 would be kept: 19999 - 500 is the oldest kept, and 19998 - 500 the
    // newest dropped.
    QVERIFY(m_registry->isSessionDisplaced(QStringLiteral("%1_7").arg(logins - 1 - kept)));
    QVERIFY(!m_registry->isSessionDisplaced(QStringLiteral("%1_7").arg(logins - 2 - kept)));
    // The older session goes before the new one is entered, so two were not open at once in all
    // those logins.
    QCOMPARE(m_registry->takePeakSessionCount(), 1);

    advance(SessionRegistry::IdleLimitMs + 1);
    m_registry->clearInvalidSessions();
    QVERIFY(!m_registry->hasSession(QStringLiteral("%1_7").arg(logins - 1)));
    // The last session idled out and was not displaced, so the count stays where it was.
    QCOMPARE(m_registry->displacedCount(), kept);
    m_registry->clearDisplacedSessions();
    QCOMPARE(m_registry->displacedCount(), 0);
}

// Past either bound the oldest goes: a client's own oldest past its bound,
// the oldest of all past the bound of all.
void TestSessionRegistry::displacedBoundsDropTheOldest()
{
    // Three per pair of user and client, five in all. Adding a4 drops a1 by the first bound. With
    // b1 and b2 the store is full, so c1 pushes out a2 and a5 pushes out a3, each the oldest of
    // all at that moment.
    DisplacedSessions kept(3, 5);
    for (const char* id : {"a1", "a2", "a3", "a4"})
        kept.add(id, 1, 1);
    QCOMPARE(kept.size(), 3);
    QVERIFY(!kept.contains("a1"));
    kept.add("b1", 2, 1);
    // The same user as the "a" ids but another client, so it does not count towards their bound of
    // three.
    kept.add("b2", 1, 2);
    kept.add("c1", 3, 1);
    kept.add("a5", 1, 1);
    QCOMPARE(kept.size(), 5);
    for (const char* id : {"a1", "a2", "a3"})
        QVERIFY2(!kept.contains(id), id);
    for (const char* id : {"a4", "a5", "b1", "b2", "c1"})
        QVERIFY2(kept.contains(id), id);

    // After clearing, the store must take new entries as a fresh one does, including an id it held
    // and dropped before.
    kept.clear();
    QCOMPARE(kept.size(), 0);
    kept.add("a1", 1, 1);
    QVERIFY(kept.contains("a1"));
}

// Valid logins of many accounts, over and over: what is kept stays at the
// bound of all, the newest of them.
void TestSessionRegistry::displacedOfManyAccountsStayWithinTheBound()
{
    DisplacedSessions kept;
    const int accounts = 1000;
    const int rounds = 100;
    for (int round = 0; round < rounds; ++round) {
        for (int user = 1; user <= accounts; ++user)
            kept.add(QStringLiteral("%1_%2").arg(round).arg(user), user, 1);
    }
    QCOMPARE(kept.size(), DisplacedSessions::kKeptInAll);
    // The next two checks meet at the edge. Were the bound 20000, the last 20 rounds would be
    // kept: the first id of round 80 is in and the last id of round 79 is out. This needs a bound
    // that is a whole multiple of the accounts and smaller than all the ids added.
    const int keptRounds = DisplacedSessions::kKeptInAll / accounts;
    QVERIFY(kept.contains(QStringLiteral("%1_%2").arg(rounds - keptRounds).arg(1)));
    QVERIFY(!kept.contains(QStringLiteral("%1_%2").arg(rounds - keptRounds - 1).arg(accounts)));
}

// Every session of a removed user ends, on each client, is journalled as an
// idle one is, and is told apart from one that was displaced, logged out or
// idled out.
void TestSessionRegistry::removedUsersSessionsEnd()
{
    SessionUserInfo office = makeSession(7, 1);
    SessionUserInfo mobile = makeSession(7, 2);
    SessionUserInfo other = makeSession(8, 1);
    SessionUserInfo loggedOut = makeSession(9, 1);
    QCOMPARE(m_registry->addUser("100_7", office), 0);
    QCOMPARE(m_registry->addUser("200_7", mobile), 0);
    QCOMPARE(m_registry->addUser("300_8", other), 0);
    QCOMPARE(m_registry->addUser("400_9", loggedOut), 0);
    m_registry->removeUser("400_9");

    // User 9 has logged out and user 99 has had no session, so neither adds to the count; the two
    // sessions of user 7 do.
    QCOMPARE(m_registry->endSessionsOfRemoved({7, 9, 99}), 2);
    for (const QString& ended : {"100_7", "200_7"}) {
        const SessionRegistry::SessionUse use = m_registry->useSession(ended);
        QVERIFY(!use.live);
        QVERIFY(!use.displaced);
        QVERIFY(m_registry->isEndedByRemoval(ended));
    }
    QVERIFY(m_registry->hasSession("300_8"));
    QVERIFY(!m_registry->isEndedByRemoval("300_8"));
    QVERIFY(!m_registry->isEndedByRemoval("400_9"));
    // A set, since the order in which one user's sessions end is not part of the rule. The size
    // check further down makes sure neither was journalled twice.
    QSet<int> journalledClients;
    for (const SessionUserInfo& lost : qAsConst(m_sink.lost)) {
        QCOMPARE(lost.id, qint64(7));
        QCOMPARE(lost.ip, QStringLiteral("10.0.0.7"));
        journalledClients << lost.clientType;
    }
    QCOMPARE(m_sink.lost.size(), 2);
    QCOMPARE(journalledClients, (QSet<int>{1, 2}));
    QCOMPARE(m_log->count("session ended: its user was removed: 7"), 2);
}

void TestSessionRegistry::indexesFollowAPlainWalk_data()
{
    QTest::addColumn<QStringList>("steps");

    // Steps are separated by semicolons: "in" with id, user and client; "use", "touch" and "out"
    // with an id; "wait" with milliseconds; "drop" with users joined by commas; "sweep" and
    // "clean" alone.
    const auto row = [](const char* name, const QString& steps) {
        QTest::newRow(name) << steps.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    };
    row("each login displaces the one just before", "in a 7 1;in b 7 1;in c 7 1;in d 7 2;in e 7 1");
    // The second "out a" names an id already gone and must write exactly one error line.
    row("a logged-out session is not displaced", "in a 7 1;out a;in b 7 1;out a");
    row("a session swept as idle is not displaced", "in a 7 1;wait 600001;in b 8 1;in c 7 1");
    row("a session ended at its use past the limit is not displaced",
        "in a 7 1;wait 600001;use a;in b 7 1;touch b;wait 600001;touch b;in c 7 1");
    row("an idle session not yet swept is displaced, not lost", "in a 7 1;wait 700000;in b 7 1");
    // At 700000 ms b has been idle all that time and goes, while a, used at 500000, stays although
    // it logged in first. At 1200000 a is 700000 idle and goes with the login of c.
    row("a used session is swept after one used later", "in a 7 1;in b 8 1;wait 500000;use a;wait 200000;sweep;"
                                                         "wait 500000;in c 9 1");
    // b logs in after a but at a clock 300000 earlier. At the sweep a is 400000 idle and stays,
    // while b is 700000 idle and goes. Going by the order of use would meet a first and stop
    // there.
    row("a clock gone back sweeps by time, not by the order of use",
        "in a 7 1;wait -300000;in b 8 1;wait 700000;sweep;use a;wait -400000;touch a;wait 900000;in c 9 1");
    // Had the refused login left a under user 7 and client 2, the login of b would displace a.
    // Expected is that b displaces nothing and c displaces b.
    row("an id taken is refused and indexes nothing", "in a 7 1;in a 7 2;in b 7 2;in c 7 2");
    row("a removed user's sessions end on every product and are not displaced",
        "in a 7 1;in b 7 2;in c 8 1;drop 7;in d 7 1;in e 7 2;drop 7,8;in f 8 1");
    // The session is past the limit but not swept yet. The removal counts and journals it, and the
    // sweep after it must find nothing more.
    row("a removed user's idle session ends with the removal", "in a 7 1;wait 700000;drop 7;sweep");
    row("the daily clean-up forgets the displaced, not the live",
        "in a 7 1;in b 7 1;clean;in c 7 1;use a;use b;use c");
    row("random run, seed 1", randomSteps(1, 3000).join(QLatin1Char(';')));
    row("random run, seed 2", randomSteps(2, 3000).join(QLatin1Char(';')));
    row("random run, seed 3", randomSteps(3, 3000).join(QLatin1Char(';')));
}

// Whatever sessions came and went, and however, the session a login
// displaces, those the sweep ends and what each id is answered are those of
// a plain walk over every session. At the end every user and product logs in
// once more and everything goes idle, so that an index entry left behind
// shows even where no step asked for it.
void TestSessionRegistry::indexesFollowAPlainWalk()
{
    QFETCH(QStringList, steps);

    ReferenceRegistry reference;
    // Both clocks start equal here; from now on the "wait" steps keep them so.
    reference.now = m_now.toMSecsSinceEpoch();
    QSet<QString> ids;
    for (const QString& step : qAsConst(steps)) {
        runStep(step, reference, ids);
        // A failed check inside runStep leaves just that function, so the loop has to ask for the
        // failure itself; otherwise later steps would pile further errors on the first.
        if (QTest::currentTestFailed())
            return;
    }
    // Users 1 to 9 and clients 1 to 3 cover the pairs the rows log in with, so a new user or
    // client number in a row needs wider loops here. Each probe must displace the pair's session
    // still held, if there is one, and nothing else.
    for (qint64 user = 1; user <= 9; ++user) {
        for (int client = 1; client <= 3; ++client) {
            runStep(QStringLiteral("in probe-%1-%2 %1 %2").arg(user).arg(client), reference, ids);
            if (QTest::currentTestFailed())
                return;
        }
    }
    runStep(QStringLiteral("wait %1").arg(SessionRegistry::IdleLimitMs + 1), reference, ids);
    runStep(QStringLiteral("sweep"), reference, ids);
}

// Carries out one step on the model and on the registry, checks that both give the same answer,
// then compares their whole visible state. The log is cleared first, so the lines counted at the
// end belong to this step.
void TestSessionRegistry::runStep(const QString& step, ReferenceRegistry& reference, QSet<QString>& ids)
{
    const QStringList words = step.split(QLatin1Char(' '));
    const QString& kind = words.first();
    // Steps without an argument, such as "sweep", give an empty text here instead of reading past
    // the end of the list.
    const QString id = words.value(1);
    m_log->clear();
    int invalidRemovals = 0;
    if (kind == QLatin1String("in")) {
        // Noted even if the login will be refused. From here on the id is checked after each step,
        // also long after its session ended.
        ids << id;
        SessionUserInfo record = makeSession(words.value(2).toLongLong(), words.value(3).toInt(), id);
        const int expected = reference.login(id, record.id, record.clientType);
        QVERIFY2(m_registry->addUser(id, record) == expected, qPrintable(step));
    } else if (kind == QLatin1String("use")) {
        const ReferenceRegistry::Use expected = reference.use(id);
        const SessionRegistry::SessionUse use = m_registry->useSession(id);
        QVERIFY2(use.live == expected.live && use.displaced == expected.displaced, qPrintable(step));
        // The session's id was stored as its system login, so a live answer must carry the very
        // record of that id and any other answer must not.
        QVERIFY2(use.live == (use.user.systemLogin == id), qPrintable(step));
    } else if (kind == QLatin1String("touch")) {
        // A touch follows the same rule as a use, renewing a live session and ending an idle one,
        // but tells just whether the session was live.
        const bool expected = reference.use(id).live;
        QVERIFY2(m_registry->updateUserActivity(id) == expected, qPrintable(step));
    } else if (kind == QLatin1String("out")) {
        // An idle session not yet swept still counts as present, so logging it out is no error.
        // Nothing goes to the lost list in either case.
        invalidRemovals = reference.sessions.remove(id) == 0 ? 1 : 0;
        m_registry->removeUser(id);
    } else if (kind == QLatin1String("wait")) {
        reference.now += words.value(1).toLongLong();
        advance(words.value(1).toLongLong());
    } else if (kind == QLatin1String("sweep")) {
        reference.sweep();
        m_registry->clearInvalidSessions();
    } else if (kind == QLatin1String("drop")) {
        QList<qint64> users;
        for (const QString& user : id.split(QLatin1Char(',')))
            users << user.toLongLong();
        const int expected = reference.removeUsers(QSet<qint64>(users.cbegin(), users.cend()));
        QVERIFY2(m_registry->endSessionsOfRemoved(users) == expected, qPrintable(step));
    } else if (kind == QLatin1String("clean")) {
        // Forgets the displaced ids alone; the ids ended by removal stay known in both.
        reference.displaced.clear();
        m_registry->clearDisplacedSessions();
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown step: ") + step));
    }
    // Checked for all kinds of step: displacing, sweeping and removing must not run into the error
    // line for an unknown id.
    QVERIFY2(m_log->count("remove invalid user") == invalidRemovals, qPrintable(step));
    compareWith(reference, ids, step);
}

// Asks about every id logged in so far, not just the one in the step, so that a step's effect on
// some other session shows at once. The questions must not change the registry, since the model
// does not change here either.
void TestSessionRegistry::compareWith(const ReferenceRegistry& reference, const QSet<QString>& ids,
                                      const QString& step)
{
    for (const QString& id : ids) {
        const QString where = step + QStringLiteral(", id ") + id;
        QVERIFY2(m_registry->hasSession(id) == reference.isLive(id), qPrintable(where));
        // A session past the limit but still held must already read as a default record, with no
        // system login.
        QVERIFY2(m_registry->getSession(id).systemLogin == (reference.isLive(id) ? id : QString()),
                 qPrintable(where));
        QVERIFY2(m_registry->isSessionDisplaced(id) == reference.displaced.contains(id), qPrintable(where));
        QVERIFY2(m_registry->isEndedByRemoval(id) == reference.endedByRemoval.contains(id), qPrintable(where));
    }
    // Both lists run from the start of the test and not from the last step. They are sorted
    // because the registry may end several sessions in another order than the model; they remain
    // lists, so a session journalled twice is noticed.
    QStringList lost;
    for (const SessionUserInfo& session : qAsConst(m_sink.lost))
        lost << session.systemLogin;
    QStringList expected = reference.lost;
    std::sort(lost.begin(), lost.end());
    std::sort(expected.begin(), expected.end());
    QVERIFY2(lost == expected, qPrintable(step));
    QVERIFY2(m_registry->displacedCount() == reference.displaced.size(), qPrintable(step));
}

void TestSessionRegistry::costDoesNotGrowWithTheSessionsOpen_data()
{
    QTest::addColumn<int>("open");
    QTest::newRow("10 open") << 10;
    QTest::newRow("1 000 open") << 1000;
    QTest::newRow("50 000 open") << 50000;
}

// What a login, a request and a user's removal look at is the same with
// few or many sessions open: only the session displaced, the idle ones the
// sweep ends and the first still active, or the removed user's own.
void TestSessionRegistry::costDoesNotGrowWithTheSessionsOpen()
{
    QFETCH(int, open);
    const int idle = 3;

    for (int user = 1; user <= open; ++user) {
        // The first three sessions stay at the start time and the others are stamped 300000 ms
        // later, which sets up two age groups for the sweep at the end.
        if (user == idle + 1)
            advance(300000);
        SessionUserInfo record = makeSession(user, 1);
        QCOMPARE(m_registry->addUser(QStringLiteral("s%1").arg(user), record), 0);
    }
    // The registry's counter keeps running, so the cost of a call is the difference around it.
    const auto lookedAtBy = [this](const std::function<void()>& call) {
        const qint64 before = m_registry->sessionsLookedAt();
        call();
        return m_registry->sessionsLookedAt() - before;
    };

    SessionUserInfo newcomer = makeSession(open + 1, 1);
    // Nothing is idle yet, so the sweep looks at the longest unused session, finds it active and
    // stops.
    QCOMPARE(lookedAtBy([&] { m_registry->addUser("new", newcomer); }), qint64(1));
    SessionUserInfo again = makeSession(open + 1, 1);
    // One look for the displaced session "new" and one for the first active session, where the
    // sweep stops.
    QCOMPARE(lookedAtBy([&] { m_registry->addUser("again", again); }), qint64(2));
    QVERIFY(m_registry->isSessionDisplaced("new"));
    QCOMPARE(lookedAtBy([&] {
                 m_registry->useSession("again");
                 // Renews s1 at 300000 ms, which takes it out of the group that goes idle below.
                 m_registry->updateUserActivity("s1");
                 m_registry->getSession("s2");
                 m_registry->hasSession("s3");
             }),
             qint64(0));
    SessionUserInfo otherProduct = makeSession(open + 1, 2);
    QCOMPARE(m_registry->addUser("other", otherProduct), 0);
    QCOMPARE(lookedAtBy([&] { QCOMPARE(m_registry->endSessionsOfRemoved({open + 1}), 2); }), qint64(2));

    // The first few went idle; s1 was used since.
    advance(300001);
    SessionUserInfo late = makeSession(open + 2, 1);
    // The clock is now at 600001, so s2 and s3 are idle by one millisecond more than allowed,
    // while s1 and the rest are 300001 idle. Two sessions ended and one found active make three
    // looks, however many are open.
    QCOMPARE(lookedAtBy([&] { m_registry->addUser("late", late); }), qint64(idle - 1 + 1));
    // Two swept just now and two from the removal above. The displaced session "new" is not among
    // them.
    QCOMPARE(m_sink.lost.size(), idle - 1 + 2);
    QVERIFY(m_registry->hasSession("s1"));
    QVERIFY(m_registry->hasSession(QStringLiteral("s%1").arg(open)));
}

void TestSessionRegistry::idleSweepBoundary_data()
{
    QTest::addColumn<qint64>("idleMs");
    QTest::addColumn<bool>("removed");

    QTest::newRow("just active") << qint64(0) << false;
    QTest::newRow("exactly the limit") << qint64(600000) << false;
    QTest::newRow("one ms past the limit") << qint64(600001) << true;
    QTest::newRow("long gone") << qint64(3600000) << true;
}

void TestSessionRegistry::idleSweepBoundary()
{
    QFETCH(qint64, idleMs);
    QFETCH(bool, removed);

    SessionUserInfo record = makeSession(7, 1, "ivanov");
    QCOMPARE(m_registry->addUser("100_7", record), 0);
    advance(idleMs);
    m_registry->clearInvalidSessions();

    QCOMPARE(m_registry->hasSession("100_7"), !removed);
    QCOMPARE(m_sink.lost.size(), removed ? 1 : 0);
    if (removed) {
        const SessionUserInfo& lost = m_sink.lost.first();
        QCOMPARE(lost.id, qint64(7));
        QCOMPARE(lost.clientType, 1);
        QCOMPARE(lost.systemLogin, QStringLiteral("ivanov"));
        QCOMPARE(lost.ip, QStringLiteral("10.0.0.7"));
        QCOMPARE(m_log->count("dead user:"), 1);
        // Idling out must not read as being displaced by another login.
        QVERIFY(!m_registry->isSessionDisplaced("100_7"));
    }
    QCOMPARE(m_log->count("remove invalid user"), 0);
}

void TestSessionRegistry::idleSweepWithoutJournal()
{
    // Takes back the sink that init set. The sweep has to end the session with no journal to
    // report to.
    Utils::setJournalSink(nullptr);
    SessionUserInfo record = makeSession(7, 1);
    QCOMPARE(m_registry->addUser("100_7", record), 0);
    advance(600001);
    m_registry->clearInvalidSessions();
    QVERIFY(!m_registry->hasSession("100_7"));
}

void TestSessionRegistry::loginSweepsIdleSessions()
{
    SessionUserInfo idle = makeSession(7, 1);
    QCOMPARE(m_registry->addUser("100_7", idle), 0);
    advance(600001);
    // Another user, so the older session can end by the login's sweep alone and not by
    // displacement.
    SessionUserInfo fresh = makeSession(8, 1);
    QCOMPARE(m_registry->addUser("200_8", fresh), 0);

    QVERIFY(!m_registry->hasSession("100_7"));
    QVERIFY(m_registry->hasSession("200_8"));
    QCOMPARE(m_sink.lost.size(), 1);
    QCOMPARE(m_sink.lost.first().id, qint64(7));
}

void TestSessionRegistry::sweepTimerDrivesTheSweep()
{
    SessionUserInfo record = makeSession(7, 1);
    QCOMPARE(m_registry->addUser("100_7", record), 0);
    auto* timer = m_registry->findChild<QTimer*>();
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    // The timer runs on real time and not on the test's clock. Ten seconds are allowed between its
    // start in init and this line.
    QVERIFY(timer->remainingTime() > 590000);

    advance(600001);
    // Moving the test's clock does not make the timer fire, so its signal is sent by name. The
    // direct connection makes it happen within this call, before the checks below.
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
    QVERIFY(!m_registry->hasSession("100_7"));
    QCOMPARE(m_sink.lost.size(), 1);
}

void TestSessionRegistry::updateUserActivityKeepsSessionAlive()
{
    SessionUserInfo record = makeSession(7, 1);
    QCOMPARE(m_registry->addUser("100_7", record), 0);
    advance(500000);
    QVERIFY(m_registry->updateUserActivity("100_7"));
    QCOMPARE(m_registry->getSession("100_7").lastActivity, m_now);

    // One million milliseconds after the login but 500000 after the last use: the limit counts
    // from the use.
    advance(500000);
    m_registry->clearInvalidSessions();
    QVERIFY(m_registry->hasSession("100_7"));
    QVERIFY(m_sink.lost.isEmpty());
}

void TestSessionRegistry::idleSessionIsRefusedWhenUsed_data()
{
    QTest::addColumn<qint64>("idleMs");
    QTest::addColumn<bool>("refused");
    QTest::newRow("exactly the limit") << qint64(SessionRegistry::IdleLimitMs) << false;
    QTest::newRow("one ms past the limit") << qint64(SessionRegistry::IdleLimitMs + 1) << true;
    // A session exactly at the limit survives a sweep, and the next one comes a full interval
    // later. This is the longest a session can stand idle between the two.
    QTest::newRow("just before the next sweep")
        << qint64(SessionRegistry::IdleLimitMs + SessionRegistry::SweepIntervalMs - 1) << true;
}

// No sweep in between: the session ends at its first use past the limit,
// journalled as lost once, as the sweep would have ended it.
void TestSessionRegistry::idleSessionIsRefusedWhenUsed()
{
    QFETCH(qint64, idleMs);
    QFETCH(bool, refused);
    SessionUserInfo record = makeSession(7, 1);
    QCOMPARE(m_registry->addUser("100_7", record), 0);
    advance(idleMs);
    QCOMPARE(m_registry->hasSession("100_7"), !refused);
    QCOMPARE(m_registry->getSession("100_7").id, refused ? qint64(0) : qint64(7));
    // The first use past the limit ends the session and journals it; the sweep further down must
    // not journal it a second time.
    QCOMPARE(m_registry->updateUserActivity("100_7"), !refused);
    QCOMPARE(m_sink.lost.size(), refused ? 1 : 0);
    m_registry->clearInvalidSessions();
    QCOMPARE(m_sink.lost.size(), refused ? 1 : 0);
    QCOMPARE(m_registry->hasSession("100_7"), !refused);
}

void TestSessionRegistry::updateUserActivityOfUnknownId()
{
    SessionUserInfo record = makeSession(7, 1);
    QCOMPARE(m_registry->addUser("100_7", record), 0);
    advance(1000);
    QVERIFY(!m_registry->updateUserActivity("999_7"));
    QVERIFY(!m_registry->hasSession("999_7"));
    // The use of a strange id must not renew someone else's session either.
    QCOMPARE(m_registry->getSession("100_7").lastActivity, StartTime);
}

void TestSessionRegistry::getSessionOfUnknownIdIsDefault()
{
    // A missing id gives a default record, recognisable by id 0 and by not being valid. Asking
    // must not create an entry, which the last check confirms.
    const SessionUserInfo session = m_registry->getSession("1_1");
    QCOMPARE(session.id, qint64(0));
    QCOMPARE(session.clientType, 0);
    QCOMPARE(session.rightsMask, QString(64, QLatin1Char('0')));
    QVERIFY(session.lastActivity.isNull());
    QVERIFY(!session.isValid());
    QVERIFY(!m_registry->hasSession("1_1"));
}

void TestSessionRegistry::removeUser()
{
    SessionUserInfo record = makeSession(7, 1);
    QCOMPARE(m_registry->addUser("100_7", record), 0);
    m_registry->removeUser("100_7");
    QVERIFY(!m_registry->hasSession("100_7"));
    QVERIFY(!m_registry->isSessionDisplaced("100_7"));
    QCOMPARE(m_log->count("remove invalid user"), 0);
}

void TestSessionRegistry::removeUnknownUserWritesErrorLine()
{
    m_registry->removeUser("999_7");
    QCOMPARE(m_log->count("remove invalid user"), 1);
    const QString line = m_log->matching("remove invalid user").first();
    // The line has to be written at the error level, not just be present in the log.
    QVERIFY2(line.contains("E ["), qPrintable(line));
}

void TestSessionRegistry::peakSessionCount()
{
    for (int user = 1; user <= 3; ++user) {
        SessionUserInfo record = makeSession(user, 1);
        QCOMPARE(m_registry->addUser(QStringLiteral("10%1_%1").arg(user), record), 0);
    }
    m_registry->removeUser("101_1");
    m_registry->removeUser("102_2");

    QCOMPARE(m_registry->takePeakSessionCount(), 3);
    // Taking the peak starts a new period from the number of sessions open now, which is one here,
    // and not from zero.
    QCOMPARE(m_registry->takePeakSessionCount(), 1);
}

void TestSessionRegistry::stopTime()
{
    m_registry->setStopTime("18:15:00");
    m_registry->setServerState(SessionRegistry::StateStopScheduled);
    QCOMPARE(m_registry->getStopTime(), QStringLiteral("18:15:00"));
    QCOMPARE(m_registry->getServerState(), 3);
}

// The bases list is the group "bases" of "settings.ini": empty until filled,
// and only that group counts.
void TestSessionRegistry::baseNamesComeFromTheSettingsList()
{
    TestProgramDir dir;
    QCOMPARE(m_registry->getBaseName(10), QString());
    ServerSettings::writeIniValue("bases", "10", QStringLiteral("Основная"));
    // Too large for 32 bits: cut down it would become 410065408 and the name would not be found.
    ServerSettings::writeIniValue("bases", "9000000000", QStringLiteral("Дальняя"));
    ServerSettings::writeIniValue("other", "11", QStringLiteral("Чужая"));
    QCOMPARE(m_registry->getBaseName(10), QStringLiteral("Основная"));
    QCOMPARE(m_registry->getBaseName(9000000000LL), QStringLiteral("Дальняя"));
    QCOMPARE(m_registry->getBaseName(11), QString());
    QCOMPARE(m_registry->getBaseName(-1), QString());
}

// The login names sessions with Utils::getUniqueIdString; the registry keeps
// the id as an opaque key.
void TestSessionRegistry::sessionIdsAreDistinctAndNamedAfterUser()
{
    const QString first = Utils::getUniqueIdString(7);
    const QString second = Utils::getUniqueIdString(7);
    // Digits, an underscore and then the user's id. The anchors keep anything else from standing
    // around them.
    const QRegularExpression shape(QStringLiteral("^\\d+_7$"));
    QVERIFY2(shape.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(shape.match(second).hasMatch(), qPrintable(second));
    QVERIFY(first != second);

    SessionUserInfo zim = makeSession(7, 1);
    // Another client than the first; with the same one this login would displace the first session
    // and its lookup below would come back empty.
    SessionUserInfo other = makeSession(7, 2);
    QCOMPARE(m_registry->addUser(first, zim), 0);
    QCOMPARE(m_registry->addUser(second, other), 0);
    QCOMPARE(m_registry->getSession(first).clientType, 1);
    QCOMPARE(m_registry->getSession(second).clientType, 2);
}

// Supplies a main with an application object but no display, which is enough for the registry's
// timer. The generated code is included after it because the class with Q_OBJECT lives in this
// source and not in a header.
QTEST_GUILESS_MAIN(TestSessionRegistry)
#include "tst_sessionregistry.moc"
