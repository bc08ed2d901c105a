// The throttle of refused logins and of directory binds, on an injected
// clock.
#include "Commands/CoreCommands/loginthrottle.h"

#include <QtTest>

namespace {

const QString kLogin = QStringLiteral("Ivanov");
const QString kPeer = QStringLiteral("10.0.0.5");

} // namespace

Q_DECLARE_METATYPE(LoginThrottle::BindEnd)
Q_DECLARE_METATYPE(QList<LoginThrottle::BindEnd>)

class tst_LoginThrottle : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void fifthFailureWithinAMinutePauses();
    void failuresSpreadOverMoreThanAMinuteNeverPause();
    void triesDuringThePauseDoNotLengthenIt();
    void aPauseEarnedAgainSoonDoubles_data();
    void aPauseEarnedAgainSoonDoubles();
    void successStartsAfresh();
    void countedPerLoginAndAddress_data();
    void countedPerLoginAndAddress();
    void ipv6GuessesCountedByNetwork_data();
    void ipv6GuessesCountedByNetwork();
    void forgottenAsTimePasses();
    void tableStaysBounded();
    void bindsCountedPerAccountAcrossAddresses_data();
    void bindsCountedPerAccountAcrossAddresses();
    void heldAccountReopensAsItsFailuresAge();
    void checksUnderWayCount_data();
    void checksUnderWayCount();
    void aBurstFromManyAddressesPassesTheBoundOnly();
    void anAccountWithChecksUnderWayStaysInAFullTable();
    void checksTakeTurnsInTheOrderOfEvidence_data();
    void checksTakeTurnsInTheOrderOfEvidence();
    void aCheckHeldByChecksUnderWayWaitsForThem_data();
    void aCheckHeldByChecksUnderWayWaitsForThem();
    void checksWaitingAreBounded();
    void loginsStillToBeWorkedCountAsTries();
    void desksOutliveARestart_data();
    void desksOutliveARestart();
    void aDeskInUseIsStoredNowAndThen();
    void aDeskGoesFirstAmongEqualsAndIsNeverPushedOut();
    void aColleagueOnHisNetworkNeverPausesHisDesk();
    void aHostThatGuessesLosesItsDesks_data();
    void aHostThatGuessesLosesItsDesks();
    void aGuessingHostGoesAfterANewcomer_data();
    void aGuessingHostGoesAfterANewcomer();
    void unansweredBindsHoldOnlyWhileTheDirectoryIsSilent();
    void aDeclinedBindCountsAsNeither();

private:
    void advance(qint64 ms) { m_now = m_now.addMSecs(ms); }
    void fail(int times, const QString& login = kLogin, const QString& peer = kPeer)
    {
        for (int i = 0; i < times; ++i)
            m_throttle->recordFailure(login, peer);
    }
    // A check of the account from peer that ended so, when it was let
    // through; whether it was.
    bool bindEnded(const QString& account, const QString& peer, LoginThrottle::BindEnd end)
    {
        const LoginThrottle::BindReservation reservation = m_throttle->reserveBind(account, peer);
        m_throttle->endBind(reservation, end);
        return reservation.isValid();
    }
    // Whether a check of the account from peer would be refused now; it
    // leaves nothing counted.
    bool isHeld(const QString& account, const QString& peer)
    {
        return !bindEnded(account, peer, LoginThrottle::BindEnd::NotAsked);
    }

    // The accounts of the checks offered, from addresses of their own, in
    // the order they take their turns one at a time, each ending so.
    QStringList turnsTaken(const QStringList& offered, LoginThrottle::BindEnd end)
    {
        QHash<LoginThrottle::Ticket, QString> accountOf;
        for (const QString& account : offered) {
            const LoginThrottle::Offer offer = offerCheck(account, nextPeer());
            if (offer.outcome != LoginThrottle::Offered::Waits)
                return QStringList{QStringLiteral("refused")};
            accountOf.insert(offer.ticket, account);
        }
        QStringList order;
        for (;;) {
            const LoginThrottle::Turns turns = m_throttle->takeTurns(1);
            if (turns.run.isEmpty())
                return order;
            order << accountOf.value(turns.run.first());
            m_throttle->endCheck(turns.run.first(), end);
        }
    }
    // A login that comes and, in its turn, offers its check.
    LoginThrottle::Offer offerCheck(const QString& account, const QString& peer)
    {
        m_throttle->noteAttempt(account, peer);
        return m_throttle->offerCheck(account, peer);
    }
    QString nextPeer() { return QStringLiteral("10.2.%1.%2").arg(++m_peers / 250).arg(m_peers % 250); }
    // A throttle as a new process makes it: given the desks stored, storing
    // those it learns in m_stored.
    void restart(const LoginThrottle::Limits& limits = LoginThrottle::Limits())
    {
        m_throttle = std::make_unique<LoginThrottle>(limits);
        m_throttle->setClock([this] { return m_now; });
        m_throttle->recall(m_stored);
        m_throttle->storeDesksWith([this](const LoginThrottle::Desk& desk) { m_stored << desk; });
    }

    std::unique_ptr<LoginThrottle> m_throttle;
    QList<LoginThrottle::Desk> m_stored;
    QDateTime m_now;
    int m_peers = 0;
};

void tst_LoginThrottle::init()
{
    m_now = QDateTime(QDate(2024, 3, 1), QTime(10, 0));
    m_stored.clear();
    restart();
}

void tst_LoginThrottle::fifthFailureWithinAMinutePauses()
{
    fail(4);
    advance(59000);
    QVERIFY(!m_throttle->isPaused(kLogin, kPeer));
    fail(1);
    QVERIFY(m_throttle->isPaused(kLogin, kPeer));
}

void tst_LoginThrottle::failuresSpreadOverMoreThanAMinuteNeverPause()
{
    for (int i = 0; i < 20; ++i) {
        fail(1);
        QVERIFY(!m_throttle->isPaused(kLogin, kPeer));
        advance(15001);
    }
}

// A person who mistyped five times and retries as told, every few seconds,
// gets in once the minute his typos earned is over.
void tst_LoginThrottle::triesDuringThePauseDoNotLengthenIt()
{
    fail(5);
    for (int i = 0; i < 11; ++i) {
        QVERIFY(m_throttle->isPaused(kLogin, kPeer));
        advance(5000);
    }
    advance(LoginThrottle::kFirstPauseMs - 55000);
    QVERIFY(!m_throttle->isPaused(kLogin, kPeer));
}

void tst_LoginThrottle::aPauseEarnedAgainSoonDoubles_data()
{
    QTest::addColumn<qint64>("quietMs"); // from each pause's end to the next five failures
    QTest::addColumn<QList<qint64>>("pauses");
    const qint64 minute = 60000;
    QTest::newRow("at once, doubling up to the bound")
        << qint64(0) << QList<qint64>{minute, 2 * minute, 4 * minute, 8 * minute, 15 * minute, 15 * minute};
    QTest::newRow("after a quarter of an hour, a first one again")
        << LoginThrottle::kMaxPauseMs << QList<qint64>{minute, minute, minute};
}

// Only failures checked earn a pause: a guesser who waits for each pause to
// end and guesses again gets fewer tries each time.
void tst_LoginThrottle::aPauseEarnedAgainSoonDoubles()
{
    QFETCH(qint64, quietMs);
    QFETCH(QList<qint64>, pauses);
    for (const qint64 pause : pauses) {
        fail(5);
        advance(pause - 1);
        QVERIFY(m_throttle->isPaused(kLogin, kPeer));
        advance(1);
        QVERIFY(!m_throttle->isPaused(kLogin, kPeer));
        advance(quietMs);
    }
}

void tst_LoginThrottle::successStartsAfresh()
{
    fail(4);
    m_throttle->recordSuccess(kLogin, kPeer);
    fail(4);
    QVERIFY(!m_throttle->isPaused(kLogin, kPeer));
    fail(1);
    QVERIFY(m_throttle->isPaused(kLogin, kPeer));
}

void tst_LoginThrottle::countedPerLoginAndAddress_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("paused");
    QTest::newRow("same pair") << kLogin << kPeer << true;
    QTest::newRow("login in other letter case") << kLogin.toUpper() << kPeer << true;
    QTest::newRow("other login") << "petrov" << kPeer << false;
    QTest::newRow("other address") << kLogin << "10.0.0.6" << false;
}

void tst_LoginThrottle::countedPerLoginAndAddress()
{
    QFETCH(QString, login);
    QFETCH(QString, peer);
    QFETCH(bool, paused);
    fail(5);
    QCOMPARE(m_throttle->isPaused(login, peer), paused);
}

void tst_LoginThrottle::ipv6GuessesCountedByNetwork_data()
{
    QTest::addColumn<QStringList>("guesses");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<bool>("paused");
    const QStringList oneNetwork{"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2:aaaa::3",
                                 "2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::5"};
    QTest::newRow("another address of the /64") << oneNetwork << "2001:db8:1:2:1234::99" << true;
    QTest::newRow("the next /64") << oneNetwork << "2001:db8:1:3::1" << false;
    QTest::newRow("loopback") << QStringList{"::1", "::1", "::1", "::1", "::1"} << "::1" << true;
    QTest::newRow("IPv4 addresses stay apart") << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}
                                               << "10.0.0.6" << false;
}

// One host picks addresses in its /64 at will: a guess from each of five of
// them pauses the whole network.
void tst_LoginThrottle::ipv6GuessesCountedByNetwork()
{
    QFETCH(QStringList, guesses);
    QFETCH(QString, probe);
    QFETCH(bool, paused);
    for (const QString& peer : qAsConst(guesses))
        fail(1, kLogin, peer);
    QCOMPARE(m_throttle->isPaused(kLogin, probe), paused);
}

// Nothing has to fill the table first: what no longer counts goes once
// its window, or its pause, has run out.
void tst_LoginThrottle::forgottenAsTimePasses()
{
    for (int i = 0; i < 100; ++i)
        m_throttle->recordFailure(QString::number(i), kPeer);
    advance(LoginThrottle::kFailureWindowMs / 2);
    fail(5);
    QCOMPARE(m_throttle->size(), 101);
    advance(LoginThrottle::kFailureWindowMs / 2);
    QVERIFY(!m_throttle->isPaused(QStringLiteral("other"), kPeer));
    QCOMPARE(m_throttle->size(), 1);
    // A pause is remembered for as long as one earned again would double.
    advance(LoginThrottle::kFirstPauseMs + LoginThrottle::kMaxPauseMs - LoginThrottle::kFailureWindowMs / 2);
    QVERIFY(!m_throttle->isPaused(QStringLiteral("other"), kPeer));
    QCOMPARE(m_throttle->size(), 0);
}

// A flood of made-up logins within one window evicts its own kind, not the
// pause of the login it wants to guess.
void tst_LoginThrottle::tableStaysBounded()
{
    LoginThrottle::Limits limits;
    limits.maxEntries = 50;
    m_throttle = std::make_unique<LoginThrottle>(limits);
    m_throttle->setClock([this] { return m_now; });
    fail(5);
    for (int i = 0; i < 1000; ++i) {
        m_throttle->recordFailure(QString::number(i), QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250));
        QVERIFY(m_throttle->size() <= limits.maxEntries);
    }
    QVERIFY(m_throttle->isPaused(kLogin, kPeer));
}

void tst_LoginThrottle::bindsCountedPerAccountAcrossAddresses_data()
{
    QTest::addColumn<QString>("knownPeer"); // where the account last logged in
    QTest::addColumn<QStringList>("failedFrom");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("held");
    QStringList five;
    for (int i = 1; i <= 5; ++i)
        five << QStringLiteral("10.0.0.%1").arg(i);
    const QString own = QStringLiteral("10.0.9.9");
    const QString fresh = QStringLiteral("10.0.0.77");
    QTest::newRow("five addresses hold a sixth") << QString() << five << "ivanov@1" << fresh << true;
    QTest::newRow("four do not") << QString() << QStringList(five.mid(1)) << "ivanov@1" << fresh << false;
    QTest::newRow("account in other letter case") << QString() << five << "IVANOV@1" << fresh << true;
    QTest::newRow("other account") << QString() << five << "petrov@1" << fresh << false;
    QTest::newRow("same name in another domain") << QString() << five << "ivanov@2" << fresh << false;
    QTest::newRow("the user's own address goes on") << own << five << "ivanov@1" << own << false;
    QTest::newRow("others stay held after the user's login") << own << five << "ivanov@1" << fresh << true;
    QTest::newRow("the own address has a budget of its own")
        << own << QStringList(QVector<QString>(5, own).toList()) << "ivanov@1" << own << true;
    QTest::newRow("its failures leave others free")
        << own << QStringList(QVector<QString>(5, own).toList()) << "ivanov@1" << fresh << false;
}

void tst_LoginThrottle::bindsCountedPerAccountAcrossAddresses()
{
    QFETCH(QString, knownPeer);
    QFETCH(QStringList, failedFrom);
    QFETCH(QString, account);
    QFETCH(QString, peer);
    QFETCH(bool, held);
    if (!knownPeer.isEmpty())
        QVERIFY(bindEnded(QStringLiteral("ivanov@1"), knownPeer, LoginThrottle::BindEnd::Passed));
    for (const QString& from : failedFrom) {
        QVERIFY(bindEnded(QStringLiteral("ivanov@1"), from, LoginThrottle::BindEnd::Failed));
        advance(1000);
    }
    QCOMPARE(isHeld(account, peer), held);
}

// Held only while the window still holds five failures: the real user is
// never shut out for longer than the window after the guessing stops.
void tst_LoginThrottle::heldAccountReopensAsItsFailuresAge()
{
    const LoginThrottle::Limits limits;
    for (int i = 0; i < limits.accountMaxFailures; ++i) {
        QVERIFY(bindEnded(kLogin, QStringLiteral("10.0.0.%1").arg(i), LoginThrottle::BindEnd::Failed));
        advance(60000);
    }
    QVERIFY(isHeld(kLogin, kPeer));
    advance(limits.accountWindowMs - limits.accountMaxFailures * 60000 - 1);
    QVERIFY(isHeld(kLogin, kPeer));
    advance(1);
    QVERIFY(bindEnded(kLogin, kPeer, LoginThrottle::BindEnd::Failed));
    QVERIFY(isHeld(kLogin, kPeer));
    advance(limits.accountWindowMs);
    QVERIFY(!isHeld(kLogin, kPeer));
    QCOMPARE(m_throttle->accountCount(), 0);
}

void tst_LoginThrottle::checksUnderWayCount_data()
{
    QTest::addColumn<int>("ended"); // how many of the five checks under way end
    QTest::addColumn<LoginThrottle::BindEnd>("end");
    QTest::addColumn<bool>("held");
    QTest::newRow("five under way hold a sixth") << 0 << LoginThrottle::BindEnd::Failed << true;
    QTest::newRow("a failed one stays counted") << 1 << LoginThrottle::BindEnd::Failed << true;
    QTest::newRow("one not asked gives its place back") << 1 << LoginThrottle::BindEnd::NotAsked << false;
    QTest::newRow("one that passed gives its place back") << 1 << LoginThrottle::BindEnd::Passed << false;
}

// A check counts from the moment it is let through, not from its end: the
// checks of a burst that all arrive while the first ones still run would
// otherwise all be let through.
void tst_LoginThrottle::checksUnderWayCount()
{
    QFETCH(int, ended);
    QFETCH(LoginThrottle::BindEnd, end);
    QFETCH(bool, held);
    QList<LoginThrottle::BindReservation> underWay;
    for (int i = 0; i < 5; ++i) {
        underWay << m_throttle->reserveBind(kLogin, QStringLiteral("10.0.0.%1").arg(i));
        QVERIFY(underWay.last().isValid());
    }
    for (int i = 0; i < ended; ++i)
        m_throttle->endBind(underWay.takeFirst(), end);
    QCOMPARE(isHeld(kLogin, QStringLiteral("10.0.0.77")), held);
    // Nothing under way is forgotten as time passes, while the window is.
    advance(LoginThrottle::Limits().accountWindowMs);
    QVERIFY(isHeld(kLogin, QStringLiteral("10.0.0.77")) == (underWay.size() == 5));
}

// However many addresses ask at once, the account's bound is all that goes
// to the directory; its own address keeps its budget meanwhile, and nothing
// more.
void tst_LoginThrottle::aBurstFromManyAddressesPassesTheBoundOnly()
{
    const QString own = QStringLiteral("10.0.9.9");
    QVERIFY(bindEnded(kLogin, own, LoginThrottle::BindEnd::Passed));
    int letThrough = 0;
    for (int i = 0; i < 1000; ++i)
        letThrough += m_throttle->reserveBind(kLogin, QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250)).isValid();
    QCOMPARE(letThrough, 5);
    int ownLetThrough = 0;
    for (int i = 0; i < 10; ++i)
        ownLetThrough += m_throttle->reserveBind(kLogin, own).isValid();
    QCOMPARE(ownLetThrough, 5);
}

// A full table forgets accounts, but never one whose checks are under way:
// their ends would find nothing to count against.
void tst_LoginThrottle::anAccountWithChecksUnderWayStaysInAFullTable()
{
    LoginThrottle::Limits limits;
    limits.maxEntries = 50;
    m_throttle = std::make_unique<LoginThrottle>(limits);
    m_throttle->setClock([this] { return m_now; });
    for (int i = 0; i < 5; ++i)
        QVERIFY(m_throttle->reserveBind(kLogin, QStringLiteral("10.0.0.%1").arg(i)).isValid());
    for (int i = 0; i < 1000; ++i) {
        QVERIFY(bindEnded(QStringLiteral("user%1@1").arg(i), kPeer, LoginThrottle::BindEnd::Failed));
        QVERIFY(m_throttle->accountCount() <= limits.maxEntries);
    }
    QVERIFY(isHeld(kLogin, QStringLiteral("10.0.0.77")));
}

void tst_LoginThrottle::checksTakeTurnsInTheOrderOfEvidence_data()
{
    QTest::addColumn<QStringList>("before"); // checks run and ended first
    QTest::addColumn<LoginThrottle::BindEnd>("beforeEnd");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QStringList>("order");
    const auto none = QStringList();
    const auto failed = LoginThrottle::BindEnd::Failed;
    const auto passed = LoginThrottle::BindEnd::Passed;
    QTest::newRow("equals in the order they came") << none << failed << QStringList{"a", "b", "c"}
                                                   << QStringList{"a", "b", "c"};
    QTest::newRow("an account tried often after one tried once")
        << none << failed << QStringList{"a", "a", "a", "b"} << QStringList{"b", "a", "a", "a"};
    QTest::newRow("one that failed lately after one that did not")
        << QStringList{"a", "a"} << failed << QStringList{"a", "b"} << QStringList{"b", "a"};
    QTest::newRow("logins that passed count for nothing")
        << QStringList{"a", "a", "a"} << passed << QStringList{"a", "b"} << QStringList{"a", "b"};
    QTest::newRow("any letter case is the same account")
        << none << failed << QStringList{"A", "a", "b"} << QStringList{"b", "A", "a"};
}

// Whatever the order of arrival, the account tried least lately goes first:
// a quiet user's check never waits behind those of accounts being guessed.
void tst_LoginThrottle::checksTakeTurnsInTheOrderOfEvidence()
{
    QFETCH(QStringList, before);
    QFETCH(LoginThrottle::BindEnd, beforeEnd);
    QFETCH(QStringList, offered);
    QFETCH(QStringList, order);
    QCOMPARE(turnsTaken(before, beforeEnd), before);
    advance(1000);
    QCOMPARE(turnsTaken(offered, LoginThrottle::BindEnd::Failed), order);
}

void tst_LoginThrottle::aCheckHeldByChecksUnderWayWaitsForThem_data()
{
    QTest::addColumn<QList<LoginThrottle::BindEnd>>("ends"); // of the five under way
    QTest::addColumn<QString>("sixth");
    const auto failed = LoginThrottle::BindEnd::Failed;
    QTest::newRow("runs once one passes") << QList<LoginThrottle::BindEnd>{LoginThrottle::BindEnd::Passed}
                                          << "runs";
    QTest::newRow("runs once one goes unasked") << QList<LoginThrottle::BindEnd>{LoginThrottle::BindEnd::NotAsked}
                                                << "runs";
    QTest::newRow("waits while one failed and four run") << QList<LoginThrottle::BindEnd>{failed} << "waits";
    QTest::newRow("refused unchecked once five failed")
        << QList<LoginThrottle::BindEnd>{failed, failed, failed, failed, failed} << "refused";
}

// Six logins of one person at once (his client products started together)
// against a bound of five: the sixth waits for one of the five instead of
// being refused, and is refused only once five have failed.
void tst_LoginThrottle::aCheckHeldByChecksUnderWayWaitsForThem()
{
    QFETCH(QList<LoginThrottle::BindEnd>, ends);
    QFETCH(QString, sixth);
    QList<LoginThrottle::Ticket> tickets;
    for (int i = 0; i < 6; ++i) {
        const LoginThrottle::Offer offer = offerCheck(kLogin, kPeer);
        QCOMPARE(offer.outcome, LoginThrottle::Offered::Waits);
        tickets << offer.ticket;
    }
    const LoginThrottle::Turns first = m_throttle->takeTurns(6);
    QCOMPARE(first.run, tickets.mid(0, 5));
    QVERIFY(first.refused.isEmpty());
    for (int i = 0; i < ends.size(); ++i)
        m_throttle->endCheck(tickets[i], ends[i]);
    const LoginThrottle::Turns next = m_throttle->takeTurns(6);
    const QString seen = next.run == QList<LoginThrottle::Ticket>{tickets[5]}   ? QStringLiteral("runs")
                         : next.refused == QList<LoginThrottle::Ticket>{tickets[5]} ? QStringLiteral("refused")
                         : next.run.isEmpty() && next.refused.isEmpty()           ? QStringLiteral("waits")
                                                                                  : QStringLiteral("?");
    QCOMPARE(seen, sixth);
}

// Past the bound of the checks waiting, the last in the order goes: a check
// of an account tried less lately pushes out one tried more, and one that
// would come last is refused itself; what it had reserved goes back.
void tst_LoginThrottle::checksWaitingAreBounded()
{
    LoginThrottle::Limits limits;
    limits.checksWaiting = 4;
    limits.accountMaxFailures = 10;
    m_throttle = std::make_unique<LoginThrottle>(limits);
    m_throttle->setClock([this] { return m_now; });
    QList<LoginThrottle::Ticket> guessed;
    for (int i = 0; i < 4; ++i)
        guessed << offerCheck(QStringLiteral("guessed"), nextPeer()).ticket;
    const LoginThrottle::Offer quiet = offerCheck(QStringLiteral("quiet"), nextPeer());
    QCOMPARE(quiet.outcome, LoginThrottle::Offered::Waits);
    QCOMPARE(quiet.pushedOut, QList<LoginThrottle::Ticket>{guessed.last()});
    QCOMPARE(offerCheck(QStringLiteral("guessed"), nextPeer()).outcome, LoginThrottle::Offered::RefusedBusy);
    QCOMPARE(m_throttle->checksWaiting(), 4);
    QCOMPARE(m_throttle->takeTurns(4).run, (QList<LoginThrottle::Ticket>{quiet.ticket, guessed[0], guessed[1], guessed[2]}));
    QCOMPARE(m_throttle->checksWaiting(), 0);
}

// Logins of a guessed account wait their turns on the command channel; those
// that came count already: its one check offered so far goes after a
// person's, though each of them is its account's first.
void tst_LoginThrottle::loginsStillToBeWorkedCountAsTries()
{
    for (int i = 0; i < 3; ++i)
        m_throttle->noteAttempt(QStringLiteral("guessed"), nextPeer());
    const LoginThrottle::Ticket guessed = m_throttle->offerCheck(QStringLiteral("guessed"), nextPeer()).ticket;
    const LoginThrottle::Ticket quiet = offerCheck(QStringLiteral("quiet"), nextPeer()).ticket;
    QCOMPARE(m_throttle->takeTurns(2).run, (QList<LoginThrottle::Ticket>{quiet, guessed}));
}

void tst_LoginThrottle::desksOutliveARestart_data()
{
    QTest::addColumn<QStringList>("desks"); // where he logged in, an hour apart
    QTest::addColumn<qint64>("idleMs");     // from his last login to the guesses
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("held");
    const QString fresh = QStringLiteral("10.0.0.77");
    const qint64 hour = 60 * 60 * 1000;
    QTest::newRow("his desk") << QStringList{"10.0.9.9"} << hour << "10.0.9.9" << false;
    QTest::newRow("an address he never logged in from") << QStringList{"10.0.9.9"} << hour << fresh << true;
    QTest::newRow("each of his desks") << QStringList{"10.0.9.1", "10.0.9.2", "10.0.9.3"} << hour << "10.0.9.1"
                                       << false;
    QTest::newRow("past the desks kept, not his oldest")
        << QStringList{"10.0.9.1", "10.0.9.2", "10.0.9.3", "10.0.9.4"} << hour << "10.0.9.1" << true;
    QTest::newRow("his desk of a month and a day ago")
        << QStringList{"10.0.9.9"} << LoginThrottle::kDeskKeptMs << "10.0.9.9" << true;
    QTest::newRow("his IPv6 desk") << QStringList{"fd00:1:2:3::10"} << hour << "fd00:1:2:3::10" << false;
    QTest::newRow("another computer of its network") << QStringList{"fd00:1:2:3::10"} << hour << "fd00:1:2:3::99"
                                                     << true;
    QTest::newRow("his desk seen through an IPv6 listener") << QStringList{"10.0.9.9"} << hour << "::ffff:10.0.9.9"
                                                            << false;
}

// He logged in from his desks, the server restarted, and five guesses from
// five new addresses filled his account's bound: his desks are still his,
// each with its own budget, and the guesses' addresses are not.
void tst_LoginThrottle::desksOutliveARestart()
{
    QFETCH(QStringList, desks);
    QFETCH(qint64, idleMs);
    QFETCH(QString, peer);
    QFETCH(bool, held);
    const QString account = QStringLiteral("ivanov@1");
    for (const QString& desk : desks) {
        QVERIFY(bindEnded(account, desk, LoginThrottle::BindEnd::Passed));
        advance(60 * 60 * 1000);
    }
    advance(idleMs - 60 * 60 * 1000);
    restart();
    for (int i = 0; i < LoginThrottle::Limits().accountMaxFailures; ++i)
        QVERIFY(bindEnded(account, nextPeer(), LoginThrottle::BindEnd::Failed));
    QCOMPARE(isHeld(account, peer), held);
    QCOMPARE(m_throttle->isDesk(account, peer), !held);
}

// A person logs in many times a day from his desk: the store hears of it
// when it is new, then once an hour at most, so that the store is written
// far less than people log in.
void tst_LoginThrottle::aDeskInUseIsStoredNowAndThen()
{
    for (int i = 0; i < 10; ++i) {
        QVERIFY(bindEnded(kLogin, kPeer, LoginThrottle::BindEnd::Passed));
        m_throttle->rememberDesk(QStringLiteral("local"), kPeer);
        advance(LoginThrottle::kDeskStoredEveryMs / 10);
    }
    QCOMPARE(m_stored.size(), 2);
    QVERIFY(bindEnded(kLogin, kPeer, LoginThrottle::BindEnd::Passed));
    QCOMPARE(m_stored.size(), 3);
    QCOMPARE(m_stored.last().account, kLogin.toLower());
    QCOMPARE(m_stored.last().peer, kPeer);
    QCOMPARE(m_stored.last().lastLogin, m_now);
}

// First logins of many accounts at once fill the directory's wait, each
// tried once, as a person's own first login is: among equals his, from his
// desk, goes first, and the bound refuses a newcomer from elsewhere in his
// place, however late he came, until only desks wait.
void tst_LoginThrottle::aDeskGoesFirstAmongEqualsAndIsNeverPushedOut()
{
    LoginThrottle::Limits limits;
    limits.checksWaiting = 4;
    restart(limits);
    const QString desk = QStringLiteral("10.0.9.9");
    QVERIFY(bindEnded(QStringLiteral("person"), desk, LoginThrottle::BindEnd::Passed));
    QList<LoginThrottle::Ticket> first;
    for (int i = 0; i < limits.checksWaiting; ++i)
        first << offerCheck(QStringLiteral("first%1").arg(i), nextPeer()).ticket;
    const LoginThrottle::Offer person = offerCheck(QStringLiteral("person"), desk);
    QCOMPARE(person.outcome, LoginThrottle::Offered::Waits);
    QCOMPARE(person.pushedOut, QList<LoginThrottle::Ticket>{first.last()});
    QCOMPARE(offerCheck(QStringLiteral("later"), nextPeer()).outcome, LoginThrottle::Offered::RefusedBusy);
    QCOMPARE(m_throttle->takeTurns(1).run, QList<LoginThrottle::Ticket>{person.ticket});
}

// A colleague at another computer of the person's IPv6 network types the
// person's login with wrong passwords: the person's desk is his computer, so
// his logins there are neither paused nor held; the colleague's network is.
void tst_LoginThrottle::aColleagueOnHisNetworkNeverPausesHisDesk()
{
    const QString desk = QStringLiteral("2001:db8:aaaa:1::10");
    const QString colleague = QStringLiteral("2001:db8:aaaa:1::99");
    m_throttle->rememberDesk(kLogin, desk);
    QVERIFY(m_throttle->isDesk(kLogin, desk));
    QVERIFY(!m_throttle->isDesk(kLogin, colleague));
    fail(5, kLogin, colleague);
    QVERIFY(!m_throttle->isPaused(kLogin, desk, true));
    QVERIFY(m_throttle->isPaused(kLogin, QStringLiteral("2001:db8:aaaa:1::77")));
    // Nor does the colleague's guessing take his desk's precedence.
    fail(5, QStringLiteral("other"), colleague);
    QVERIFY(m_throttle->isDesk(kLogin, desk));
    QVERIFY(!m_throttle->isPaused(kLogin, desk, true));
}

void tst_LoginThrottle::aHostThatGuessesLosesItsDesks_data()
{
    QTest::addColumn<QStringList>("wrong"); // the accounts the host sent wrong passwords of, in turn
    QTest::addColumn<QString>("passed");    // then a login that passed from there, or none
    QTest::addColumn<bool>("desk");         // whether it is still a desk of "x"
    QTest::newRow("a person's five typos") << QStringList{"a", "a", "a", "a", "a"} << QString() << true;
    QTest::newRow("a sixth wrong password") << QStringList{"a", "a", "a", "a", "a", "a"} << QString() << false;
    QTest::newRow("one each of six accounts") << QStringList{"a", "b", "c", "d", "e", "f"} << QString() << false;
    QTest::newRow("his typos forgiven by his login") << QStringList{"a", "a", "a", "a", "a", "a"} << "a" << true;
    QTest::newRow("another's login forgives no guesses")
        << QStringList{"a", "b", "c", "d", "e", "f", "g"} << "a" << false;
}

// A host is the desk of many people (a terminal server): its precedence is
// lost once its wrong passwords go beyond a person's typos, over whatever
// accounts, and a person's login there forgives his own.
void tst_LoginThrottle::aHostThatGuessesLosesItsDesks()
{
    QFETCH(QStringList, wrong);
    QFETCH(QString, passed);
    QFETCH(bool, desk);
    for (const QString& account : QStringList{"a", "b", "c", "d", "e", "f", "x"})
        m_throttle->rememberDesk(account, kPeer);
    for (const QString& account : wrong) {
        m_throttle->recordFailure(account, kPeer, true);
        advance(61000);
    }
    if (!passed.isEmpty())
        m_throttle->recordSuccess(passed, kPeer, true);
    QCOMPARE(m_throttle->isDesk(QStringLiteral("x"), kPeer), desk);
    // His typos before, within the window, are never forgotten by others'.
    advance(LoginThrottle::Limits().accountWindowMs);
    QVERIFY(m_throttle->isDesk(QStringLiteral("x"), kPeer));
}

void tst_LoginThrottle::aGuessingHostGoesAfterANewcomer_data()
{
    QTest::addColumn<int>("shownWrong"); // wrong passwords the host's checks came back with before
    QTest::newRow("guesses under way, none answered yet") << 0;
    QTest::newRow("after its first wrong passwords") << 8;
}

// A host that is the desk of many accounts guesses them on many connections
// at once; a person's first login from an address of his own comes: his
// check waits first, and those refused past the bound are the host's.
void tst_LoginThrottle::aGuessingHostGoesAfterANewcomer()
{
    QFETCH(int, shownWrong);
    LoginThrottle::Limits limits;
    limits.checksWaiting = 4;
    restart(limits);
    const QString host = QStringLiteral("10.0.5.5");
    for (int i = 0; i < 40; ++i)
        QVERIFY(bindEnded(QStringLiteral("user%1@1").arg(i), host, LoginThrottle::BindEnd::Passed));
    for (int i = 0; i < shownWrong; ++i) {
        QVERIFY(bindEnded(QStringLiteral("user%1@1").arg(i), host, LoginThrottle::BindEnd::Failed));
        m_throttle->recordFailure(QStringLiteral("user%1@1").arg(i), host, true);
    }
    for (int i = 20; i < 20 + limits.checksWaiting; ++i)
        QCOMPARE(offerCheck(QStringLiteral("user%1@1").arg(i), host).outcome, LoginThrottle::Offered::Waits);
    const LoginThrottle::Offer newcomer = offerCheck(QStringLiteral("newcomer@1"), nextPeer());
    QCOMPARE(newcomer.outcome, LoginThrottle::Offered::Waits);
    QCOMPARE(newcomer.pushedOut.size(), 1);
    QCOMPARE(offerCheck(QStringLiteral("user30@1"), host).outcome, LoginThrottle::Offered::RefusedBusy);
    QCOMPARE(m_throttle->takeTurns(1).run, QList<LoginThrottle::Ticket>{newcomer.ticket});
}

// While the directory takes a person's binds and answers none, no more than
// the bound of them go out; once it answers a bind again (one that carries
// no password, when nothing else asks it), his desk gets in at once, and
// none of them was ever a wrong password.
void tst_LoginThrottle::unansweredBindsHoldOnlyWhileTheDirectoryIsSilent()
{
    const QString account = QStringLiteral("ivanov@1");
    QVERIFY(bindEnded(account, kPeer, LoginThrottle::BindEnd::Passed));
    for (int i = 0; i < LoginThrottle::Limits().accountMaxFailures; ++i) {
        const LoginThrottle::BindReservation bind = m_throttle->reserveBind(account, kPeer);
        QVERIFY(bind.isValid() && !bind.probeFirst);
        m_throttle->endBind(bind, LoginThrottle::BindEnd::Unanswered);
    }
    // One probe at a time, each before any password.
    const LoginThrottle::Offer probe = offerCheck(account, kPeer);
    QCOMPARE(probe.outcome, LoginThrottle::Offered::Waits);
    const LoginThrottle::Turns turns = m_throttle->takeTurns(4);
    QCOMPARE(turns.run, QList<LoginThrottle::Ticket>{probe.ticket});
    QVERIFY(turns.probeFirst.contains(probe.ticket));
    QCOMPARE(offerCheck(account, kPeer).outcome, LoginThrottle::Offered::RefusedUnanswered);
    m_throttle->endCheck(probe.ticket, LoginThrottle::BindEnd::NotAsked);
    QVERIFY(m_throttle->reserveBind(account, kPeer).probeFirst);
    m_throttle->endBind(m_throttle->reserveBind(account, QStringLiteral("10.9.9.9")), LoginThrottle::BindEnd::NotAsked);
    // Another domain's answer says nothing of this one's directory.
    QVERIFY(bindEnded(QStringLiteral("petrov@2"), kPeer, LoginThrottle::BindEnd::Failed));
    QVERIFY(isHeld(account, kPeer));
    advance(1000);
    QVERIFY(bindEnded(QStringLiteral("petrov@1"), QStringLiteral("10.9.9.9"), LoginThrottle::BindEnd::Failed));
    const LoginThrottle::BindReservation after = m_throttle->reserveBind(account, kPeer);
    QVERIFY(after.isValid() && !after.probeFirst);
    m_throttle->endBind(after, LoginThrottle::BindEnd::Passed);
    QVERIFY(m_throttle->isDesk(account, kPeer));
}

// The directory keeps an account out for a reason of its own: the check
// gives its place back and counts as no wrong password, however often.
void tst_LoginThrottle::aDeclinedBindCountsAsNeither()
{
    const QString account = QStringLiteral("ivanov@1");
    for (int i = 0; i < 20; ++i)
        QVERIFY(bindEnded(account, nextPeer(), LoginThrottle::BindEnd::Declined));
    QVERIFY(!isHeld(account, kPeer));
    QVERIFY(!m_throttle->isDesk(account, kPeer));
}

QTEST_GUILESS_MAIN(tst_LoginThrottle)
#include "tst_loginthrottle.moc"
