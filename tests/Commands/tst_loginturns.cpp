// The logins waiting for the command channel's thread, in turns by account.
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
    // The accounts of the logins queued at once; then one of "late" once
    // the first has run. order: the accounts as their logins ran.
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<QString>("late");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("each account its oldest, in turn")
        << QStringList{"a", "a", "a", "b", "c"} << QString() << QStringList{"a", "b", "c", "a", "a"};
    QTest::newRow("one account's flood holds another's login one turn")
        << QStringList{"a", "a", "a", "a", "a"} << "q" << QStringList{"a", "a", "q", "a", "a", "a"};
    QTest::newRow("many accounts in turn, each one turn")
        << QStringList{"a", "b", "a", "b", "a", "b"} << "q" << QStringList{"a", "b", "a", "q", "b", "a", "b"};
}

// Whatever the order they came in, an account's logins wait their turns
// among the other accounts', so a flood of one account's logins, or of many
// accounts' in turn, holds another account's login up by a login of each.
void tst_LoginTurns::accountsTakeTurns()
{
    QFETCH(QStringList, queued);
    QFETCH(QString, late);
    QFETCH(QStringList, order);
    LoginTurns* turns = LoginTurns::instance();
    QStringList ran;
    for (const QString& account : queued) {
        turns->queue(account, [&ran, account, late, turns] {
            ran << account;
            if (ran.size() == 1 && !late.isEmpty())
                turns->queue(late, [&ran, late] { ran << late; });
        });
    }
    QTRY_COMPARE(turns->waiting(), 0);
    QCOMPARE(ran, order);
}

QTEST_GUILESS_MAIN(tst_LoginTurns)
#include "tst_loginturns.moc"
