// The logins waiting for the command channel's thread, in turns by account,
// a person's desk first within his account's.
#include "Commands/CoreCommands/loginturns.h"

#include <QtTest>

class tst_LoginTurns : public QObject
{
    Q_OBJECT

private slots:
    void accountsTakeTurns_data();
    void accountsTakeTurns();
};

void tst_LoginTurns::accountsTakeTurns_data()
{
    // The logins queued at once; then one more ("late") once the first has
    // run. order: the logins as they ran. A login is its account, then
    // "/desk" for one from a desk of its person's or "/" and its address;
    // without either it comes from an address of its own.
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<QString>("late");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("each account its oldest, in turn")
        << QStringList{"a", "a", "a", "b", "c"} << QString() << QStringList{"a", "b", "c", "a", "a"};
    QTest::newRow("one account's flood holds another's login one turn")
        << QStringList{"a", "a", "a", "a", "a"} << "q" << QStringList{"a", "a", "q", "a", "a", "a"};
    QTest::newRow("many accounts in turn, each one turn")
        << QStringList{"a", "b", "a", "b", "a", "b"} << "q" << QStringList{"a", "b", "a", "q", "b", "a", "b"};
    QTest::newRow("his desk's login first in his account's turn")
        << QStringList{"a", "a", "a", "a/desk"} << QString() << QStringList{"a/desk", "a", "a", "a"};
    QTest::newRow("his desk's login, come late, next in his account's turn")
        << QStringList{"a", "a", "a", "a", "b"} << "a/desk" << QStringList{"a", "b", "a/desk", "a", "a", "a"};
    QTest::newRow("an account's addresses take turns")
        << QStringList{"a/1", "a/1", "a/1", "a/2"} << QString() << QStringList{"a/1", "a/2", "a/1", "a/1"};
}

// Whatever the order they came in, an account's logins wait their turns
// among the other accounts', so a flood of one account's logins, or of many
// accounts' in turn, holds another account's login up by a login of each;
// within an account's turn a flood of its logins holds its person at his
// desk up by none, and one at another address by a login of each address.
void tst_LoginTurns::accountsTakeTurns()
{
    QFETCH(QStringList, queued);
    QFETCH(QString, late);
    QFETCH(QStringList, order);
    LoginTurns* turns = LoginTurns::instance();
    QStringList ran;
    int addresses = 0;
    const auto queue = [&ran, &addresses, turns](const QString& login, std::function<void()> then) {
        const QString account = login.section(QLatin1Char('/'), 0, 0);
        const QString from = login.section(QLatin1Char('/'), 1);
        const QString peer = from.isEmpty() ? QStringLiteral("10.1.0.%1").arg(++addresses) : from;
        turns->queue(account, peer, from == QLatin1String("desk"), [&ran, login, then] {
            ran << login;
            if (then)
                then();
        });
    };
    for (const QString& login : queued) {
        queue(login, [&ran, &queue, late] {
            if (ran.size() == 1 && !late.isEmpty())
                queue(late, {});
        });
    }
    QTRY_COMPARE(turns->waiting(), 0);
    QCOMPARE(ran, order);
}

QTEST_GUILESS_MAIN(tst_LoginTurns)
#include "tst_loginturns.moc"
