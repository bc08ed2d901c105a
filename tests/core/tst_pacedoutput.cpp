// The pacing of what peers and users make the server write: per owner and
// kind, over all peers together, and the counts of ended bursts written by
// the flush, with the clock injected.
#include "logcapture.h"
#include "pacedoutput.h"

#include <QHostAddress>
#include <QtTest>

namespace {

// An entry given at a time of the clock, or a flush then (kind empty).
struct Step
{
    QString owner;
    QString kind;
    qint64 time;
    bool all = false;
    int perSecond = 1;
    QString account;
};

Step entry(const QString& owner, const QString& kind, qint64 time, int perSecond = 1)
{
    return Step{owner, kind, time, false, perSecond};
}

// An entry naming an existing account.
Step naming(const QString& account, const QString& owner, const QString& kind, qint64 time)
{
    return Step{owner, kind, time, false, 1, account};
}

Step flushEnded(qint64 time)
{
    return Step{QString(), QString(), time};
}

Step flushAll(qint64 time)
{
    return Step{QString(), QString(), time, true};
}

QString peer(int n)
{
    return PacedOutput::ofPeer(QHostAddress(QStringLiteral("10.0.%1.%2").arg(n / 250).arg(n % 250 + 1)));
}

QStringList peers(int first, int count)
{
    QStringList owners;
    for (int i = first; i < first + count; ++i)
        owners << peer(i);
    return owners;
}

QStringList users(int first, int count)
{
    QStringList owners;
    for (int i = first; i < first + count; ++i)
        owners << PacedOutput::ofUser(i);
    return owners;
}

// One entry of each owner at time.
QList<Step> from(const QStringList& owners, const QString& kind, qint64 time)
{
    QList<Step> steps;
    for (const QString& owner : owners)
        steps << entry(owner, kind, time);
    return steps;
}

// Entries of kind naming each account in turn, each from an address of its
// own: the first from peer(first).
QList<Step> overAccounts(const QStringList& accounts, int first, const QString& kind, qint64 time)
{
    QList<Step> steps;
    for (int i = 0; i < accounts.size(); ++i)
        steps << naming(accounts.at(i), peer(first + i), kind, time);
    return steps;
}

// What the notes of the written entries count, the entries themselves
// included: every entry given is written or counted once.
int countedIn(const QStringList& lines)
{
    int counted = 0;
    for (QString line : lines) {
        ++counted;
        PacedOutput::LeftOut leftOut;
        if (!PacedOutput::readNote(PacedOutput::takeNote(&line), &leftOut))
            continue;
        counted += leftOut.count + leftOut.moreCount;
        for (const QString& named : leftOut.otherObjects.split(QStringLiteral(", "), Qt::SkipEmptyParts))
            counted += named.section(QLatin1Char(' '), -1).toInt();
    }
    return counted;
}

// "<owner> <kind>" of each, written as they came.
QStringList written(const QStringList& owners, const QString& kind)
{
    QStringList lines;
    for (const QString& owner : owners)
        lines << owner + QLatin1Char(' ') + kind;
    return lines;
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class tst_PacedOutput : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void entries_data();
    void entries();
    void aFloodOverAnyNumberOfAccounts_data();
    void aFloodOverAnyNumberOfAccounts();
    void keysAreForgottenOnceWritten();
    void aTargetAmongDecoysIsNamedWithItsCount();
    void countsNeverExceedWhatHappened_data();
    void countsNeverExceedWhatHappened();

private:
    // Runs the steps; each entry written is "<owner> <kind><note>".
    QStringList run(const QList<Step>& steps);

    qint64 m_now = 0;
    // What the writers have written, flushes after run() included.
    QStringList m_out;
};

void tst_PacedOutput::cleanup()
{
    PacedOutput::setClock(nullptr);
}

QStringList tst_PacedOutput::run(const QList<Step>& steps)
{
    PacedOutput::setClock([this] { return m_now; });
    m_out.clear();
    for (const Step& step : steps) {
        m_now = step.time;
        if (step.kind.isEmpty()) {
            step.all ? PacedOutput::flushAll() : PacedOutput::flushEnded();
            continue;
        }
        QString label = step.owner.isEmpty() ? step.kind : step.owner + QLatin1Char(' ') + step.kind;
        if (!step.account.isEmpty())
            label += QLatin1Char(' ') + step.account;
        PacedOutput::write(
            step.owner, step.kind, "rows", [this, label](const QString& note) { m_out << label + note; },
            step.perSecond, step.account);
    }
    return m_out;
}

void tst_PacedOutput::entries_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("out");

    const QString a = peer(0);
    const QString user = PacedOutput::ofUser(7);
    const int share = PacedOutput::peerEntriesPerSecond();
    const QList<Step> burst{entry(a, "refused", 0), entry(a, "refused", 10), entry(a, "refused", 20),
                            entry(a, "refused", 30)};

    QTest::newRow("a burst of one address: its count once it has ended")
        << (burst + QList<Step>{flushEnded(500), flushEnded(1001)})
        << QStringList{a + " refused", a + " refused (2 more such rows left out)"};
    QTest::newRow("a burst that goes on: its count with the next second's entry")
        << (burst + QList<Step>{entry(a, "refused", 1001), flushEnded(2500)})
        << QStringList{a + " refused", a + " refused (3 more such rows left out)"};
    QTest::newRow("at the stop, ended or not")
        << (burst + QList<Step>{flushAll(40)})
        << QStringList{a + " refused", a + " refused (2 more such rows left out)"};
    QTest::newRow("one entry left out alone")
        << QList<Step>{entry(a, "refused", 0), entry(a, "refused", 10), flushEnded(1001)}
        << QStringList{a + " refused", a + " refused"};
    // A kind that allows a few a second (a user's logins).
    const QString logins = user + " login";
    QTest::newRow("a few a second: those past them counted once they end")
        << QList<Step>{entry(user, "login", 0, 3), entry(user, "login", 10, 3), entry(user, "login", 20, 3),
                       entry(user, "login", 30, 3), entry(user, "login", 40, 3), flushEnded(500), flushEnded(1001)}
        << QStringList{logins, logins, logins, logins + " (1 more such rows left out)"};
    QTest::newRow("a few a second: the next second's few again, the first with the count")
        << QList<Step>{entry(user, "login", 0, 3),    entry(user, "login", 10, 3),   entry(user, "login", 20, 3),
                       entry(user, "login", 30, 3),   entry(user, "login", 1001, 3), entry(user, "login", 1002, 3),
                       entry(user, "login", 1003, 3), entry(user, "login", 1004, 3), flushEnded(2500)}
        << QStringList{logins, logins, logins, logins + " (1 more such rows left out)", logins, logins, logins};
    QTest::newRow("each kind and each owner on its own")
        << QList<Step>{entry(a, "refused", 0), entry(a, "closed", 0), entry(peer(1), "refused", 0),
                       entry(user, "refused", 0), entry(QString(), "refused", 0)}
        << QStringList{a + " refused", a + " closed", peer(1) + " refused", user + " refused", "refused"};

    // Past the share of all peers, the first of a kind goes at once, the
    // rest with the count of those left out and of their addresses.
    QTest::newRow("many addresses: bounded as a whole")
        << (from(peers(0, share + 5), "refused", 0) + QList<Step>{flushEnded(500), flushEnded(1001)})
        << (written(peers(0, share + 1), "refused")
            + QStringList{peer(share + 4) + " refused (3 more such rows from 3 addresses left out)"});
    QTest::newRow("many addresses: the next second's share")
        << (from(peers(0, share + 3), "refused", 0) + from(peers(100, 1), "refused", 1000)
            + QList<Step>{flushEnded(1001)})
        << (written(peers(0, share + 1), "refused") + written(peers(100, 1), "refused")
            + QStringList{peer(share + 2) + " refused (1 more such rows from 1 address left out)"});
    QTest::newRow("many addresses: an address's own count beyond the share")
        << (QList<Step>{entry(a, "refused", 0), entry(a, "refused", 10)} + from(peers(1, share), "other", 1001)
            + QList<Step>{entry(a, "refused", 1002)})
        << (QStringList{a + " refused"} + written(peers(1, share), "other")
            + QStringList{a + " refused (1 more such rows from 1 address left out)"});
    QTest::newRow("past the share, a kind of its own is still named")
        << (from(peers(0, share + 3), "refused", 0) + QList<Step>{entry(a, "refused for ivanov", 0)})
        << (written(peers(0, share + 1), "refused") + QStringList{a + " refused for ivanov"});
    QTest::newRow("users are not bounded as a whole")
        << from(users(1, share + 2), "refused", 0) << written(users(1, share + 2), "refused");

    // Entries naming objects (existing accounts, documents): an owner's
    // paced as a whole whatever it names, and past the share one entry a
    // second for every object together, apart from the kind's entries that
    // name none; each count on its own object.
    QTest::newRow("one address: its accounts paced as a whole, each counted on its own")
        << QList<Step>{naming("ivanov", a, "refused", 0), naming("petrov", a, "refused", 0),
                       naming("ivanov", a, "refused", 10), naming("ivanov", a, "refused", 20), flushEnded(1001)}
        << QStringList{a + " refused ivanov",
                       a + " refused ivanov (1 more such rows left out; rows of other accounts left out: petrov 1)"};
    // A user refused 3000 downloads over three seconds, each of a document
    // of three in turn.
    QList<Step> documents;
    for (int i = 0; i < 3000; ++i)
        documents << naming(QStringLiteral("№%1 нет прав").arg(i % 3), user, "refused", i);
    QTest::newRow("one user naming thousands of documents: a row a second")
        << (documents + QList<Step>{flushEnded(4001)})
        << QStringList{user + " refused №0 нет прав",
                       user + " refused №2 нет прав (333 more such rows left out; rows of other accounts left out: "
                              "№1 нет прав 334, №0 нет прав 333)",
                       user + " refused №1 нет прав (333 more such rows left out; rows of other accounts left out: "
                              "№0 нет прав 334, №2 нет прав 333)",
                       user + " refused №2 нет прав (332 more such rows left out; rows of other accounts left out: "
                              "№0 нет прав 332, №1 нет прав 332)"};
    QTest::newRow("many addresses: the accounts' entries one a second, apart from unknown names")
        << (from(peers(0, share), "refused", 0)
            + overAccounts({"ivanov", "petrov", "ivanov", "sidorov"}, 100, "refused", 0)
            + QList<Step>{entry(peer(200), "refused", 0), flushEnded(1001)})
        << (written(peers(0, share), "refused")
            + QStringList{peer(100) + " refused ivanov", peer(200) + " refused",
                          peer(103) + " refused sidorov (rows of other accounts left out: ivanov 1, petrov 1)"});
    QStringList many{"a1", "a2", "a2", "a3", "a3", "a3", "a4", "a5", "a7", "a8", "a6", "a6"};
    QTest::newRow("many accounts: the most counted by name, the rest together")
        << (from(peers(0, share), "refused", 0) + overAccounts(QStringList{"a0"} + many, 100, "refused", 0)
            + QList<Step>{flushEnded(1001)})
        << (written(peers(0, share), "refused")
            + QStringList{peer(100) + " refused a0",
                          peer(112) + " refused a6 (1 more such rows from 1 address left out; rows of other accounts "
                                      "left out: a3 3, a2 2, a1 1, a4 1, a5 1 and 2 more accounts with 2)"});
    QTest::newRow("many accounts: the held one counted with the next second's")
        << (from(peers(0, share), "refused", 0) + overAccounts({"a0", "a1", "a2"}, 100, "refused", 0)
            + from(peers(0, share), "refused", 1001) + overAccounts({"a1"}, 200, "refused", 1002))
        << (written(peers(0, share), "refused") + QStringList{peer(100) + " refused a0"}
            + written(peers(0, share), "refused")
            + QStringList{peer(200) + " refused a1 (1 more such rows from 1 address left out; rows of other "
                                      "accounts left out: a2 1)"});
}

// Every entry is written or counted into one written: no count is lost, and
// none waits for an entry that never comes.
void tst_PacedOutput::entries()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, out);
    QCOMPARE(run(steps), out);
    // The journal page finds each note as written, and only a note.
    for (const QString& line : qAsConst(out)) {
        QString entry = line;
        const QString note = PacedOutput::takeNote(&entry);
        QCOMPARE(note.isEmpty() ? entry : entry + QLatin1Char(' ') + note, line);
        QCOMPARE(note.isEmpty(), !line.contains(QLatin1String("left out")));
        PacedOutput::LeftOut leftOut;
        QCOMPARE(PacedOutput::readNote(note, &leftOut), !note.isEmpty());
    }
    // What is still held comes at the stop: then every entry given is
    // written or counted, once.
    PacedOutput::flushAll();
    int given = 0;
    for (const Step& step : steps)
        given += step.kind.isEmpty() ? 0 : 1;
    QCOMPARE(countedIn(m_out), given);
}

// Wrong passwords of ever more accounts, each from a new address, second
// after second: a few entries a second whatever the accounts, and every
// entry written or counted.
void tst_PacedOutput::aFloodOverAnyNumberOfAccounts_data()
{
    QTest::addColumn<int>("accounts");
    QTest::newRow("fewer than the share") << PacedOutput::peerEntriesPerSecond() / 2;
    QTest::newRow("a few times the share") << 3 * PacedOutput::peerEntriesPerSecond();
    QTest::newRow("thousands") << 5000;
}

void tst_PacedOutput::aFloodOverAnyNumberOfAccounts()
{
    QFETCH(int, accounts);
    const int share = PacedOutput::peerEntriesPerSecond();
    const int seconds = 4;
    QStringList names;
    for (int i = 0; i < accounts; ++i)
        names << QStringLiteral("account%1").arg(i);
    QList<Step> steps;
    for (int second = 0; second < seconds; ++second)
        steps << overAccounts(names, second * accounts, "refused", second * 1001);
    steps << flushEnded(seconds * 1001) << flushEnded(seconds * 1001 + 1001);
    const QStringList out = run(steps);
    QCOMPARE(countedIn(out), seconds * accounts);
    QVERIFY2(out.size() <= seconds * (qMin(share, accounts) + 1) + 1, qPrintable(QString::number(out.size())));
    for (const QString& line : out)
        QVERIFY2(line.size() < 600, qPrintable(line));
}

// A key that has written its count is forgotten once quiet, whatever its
// owner; nothing stays held for good.
void tst_PacedOutput::keysAreForgottenOnceWritten()
{
    const int share = PacedOutput::peerEntriesPerSecond();
    QList<Step> steps = from(peers(0, share + 10), "refused", 0);
    steps << entry(PacedOutput::ofUser(3), "refused", 0) << entry(PacedOutput::ofUser(3), "refused", 10);
    steps << entry(peer(0), "refused", 10);
    QCOMPARE(run(steps).size(), share + 2);
    QVERIFY(PacedOutput::keyCount() > 0);
    for (qint64 now = 1001; now <= 3003; now += 1001) {
        m_now = now;
        PacedOutput::flushEnded();
    }
    QCOMPARE(m_out.size(), share + 5);
    QCOMPARE(PacedOutput::keyCount(), 0);
}

// Ten decoy accounts flooded with wrong logins from many addresses, and a
// few slow guesses at one person's account among them: each second's row
// names the five counted most, and one log line names every other account
// with its count, so his is found with all its guesses.
void tst_PacedOutput::aTargetAmongDecoysIsNamedWithItsCount()
{
    const int share = PacedOutput::peerEntriesPerSecond();
    QStringList decoys;
    for (int i = 0; i < 10; ++i)
        decoys << QStringLiteral("decoy%1").arg(i);
    const int seconds = 13;
    QList<Step> steps;
    for (int second = 0; second < seconds; ++second) {
        const qint64 at = second * 1001;
        steps << from(peers(1000, share), "other", at);
        for (int round = 0; round < 3; ++round)
            steps << overAccounts(decoys, second * 100 + round * 10, "refused", at + round);
        steps << naming(QStringLiteral("target"), peer(5000 + second), "refused", at + 5);
    }
    steps << flushEnded(seconds * 1001) << flushEnded(seconds * 1001 + 1001);
    LogCapture log;
    const QStringList out = run(steps);
    // Each row that names only the most is followed by its one line.
    QStringList each = log.matching(QStringLiteral("of other accounts left out, each:"));
    const QRegularExpression named(QStringLiteral("(?:^|, )target (\\d+)"));
    int found = 0;
    for (QString line : out) {
        PacedOutput::LeftOut leftOut;
        const bool noted = PacedOutput::readNote(PacedOutput::takeNote(&line), &leftOut);
        if (line.endsWith(QLatin1String(" target")))
            found += 1 + leftOut.count;
        if (!noted)
            continue;
        QString others = leftOut.otherObjects;
        if (leftOut.moreObjects > 0) {
            QVERIFY2(!each.isEmpty(), qPrintable(line));
            others = each.takeFirst().section(QStringLiteral("each: "), 1);
        }
        const QRegularExpressionMatch match = named.match(others);
        found += match.hasMatch() ? match.captured(1).toInt() : 0;
    }
    QVERIFY(each.isEmpty());
    QCOMPARE(found, seconds);
}

void tst_PacedOutput::countsNeverExceedWhatHappened_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 7u, 42u, 2024u})
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

// Entries of peers and users, naming objects or none, of two kinds, at
// random moments over some seconds, with flushes between: every entry is
// written or counted exactly once, whatever the order, the share of all
// peers or the bursts that end.
void tst_PacedOutput::countsNeverExceedWhatHappened()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const QStringList owners = peers(0, 40) + users(1, 3);
    const QStringList objects{QString(), "ivanov", "petrov", "sidorov", "a1", "a2", "a3", "a4", "a5", "a6"};
    QList<Step> steps;
    qint64 now = 0;
    for (int i = 0; i < 3000; ++i) {
        now += random.bounded(4);
        if (random.bounded(100) == 0) {
            steps << flushEnded(now);
            continue;
        }
        const QString owner = owners.at(random.bounded(owners.size()));
        const QString kind = random.bounded(2) ? QStringLiteral("refused") : QStringLiteral("closed");
        steps << naming(objects.at(random.bounded(objects.size())), owner, kind, now);
    }
    steps << flushEnded(now + 1001) << flushEnded(now + 2002);
    const QStringList out = run(steps);
    PacedOutput::flushAll();
    int given = 0;
    for (const Step& step : qAsConst(steps))
        given += step.kind.isEmpty() ? 0 : 1;
    QCOMPARE(countedIn(m_out), given);
    QVERIFY2(out.size() < given / 2, qPrintable(QString::number(out.size())));
}

QTEST_GUILESS_MAIN(tst_PacedOutput)
#include "tst_pacedoutput.moc"
