// The checking group the server picks when a client leaves the choice to
// it: loads per checker, idle groups, groups short of checkers or
// assigners, and the reference groups that never get the check.
#include "Commands/EditCommands/checkinggroupchoice.h"

#include <QtTest>

using CheckingGroupChoice::Candidate;

Q_DECLARE_METATYPE(QList<Candidate>)
using LoadMap = QMap<qint64, int>;
Q_DECLARE_METATYPE(LoadMap)

class tst_CheckingGroupChoice : public QObject
{
    Q_OBJECT

private slots:
    void choose_data();
    void choose();
};

void tst_CheckingGroupChoice::choose_data()
{
    QTest::addColumn<QList<Candidate>>("candidates");
    QTest::addColumn<LoadMap>("load");
    QTest::addColumn<QList<qint64>>("references");
    QTest::addColumn<qint64>("chosen");

    // A: 100/2 * 3 = 150; C: 100/1 * 1 = 100; B has nothing in work.
    const QList<Candidate> abc{{11, 2, 1}, {12, 1, 1}, {13, 1, 1}};
    QTest::newRow("an idle group wins") << abc << LoadMap{{11, 3}, {13, 1}} << QList<qint64>{20} << qint64(12);
    // A: 100/3 = 33 (whole numbers), * 2 = 66 beats C's 100.
    QTest::newRow("smallest load per checker")
        << QList<Candidate>{{11, 3, 1}, {13, 1, 1}} << LoadMap{{11, 2}, {13, 1}} << QList<qint64>{20} << qint64(11);
    QTest::newRow("equal loads: the first")
        << QList<Candidate>{{11, 1, 1}, {13, 1, 1}} << LoadMap{{11, 1}, {13, 1}} << QList<qint64>{20} << qint64(11);
    QTest::newRow("several idle: the last")
        << QList<Candidate>{{11, 1, 1}, {12, 1, 1}, {13, 1, 1}} << LoadMap{{12, 5}} << QList<qint64>{20}
        << qint64(13);
    // 100/101 is 0: no load at all, yet it still has an entry.
    QTest::newRow("more than 100 checkers weigh nothing")
        << QList<Candidate>{{11, 1, 1}, {13, 101, 1}} << LoadMap{{11, 1}, {13, 50}} << QList<qint64>{20}
        << qint64(13);
    QTest::newRow("no assigner") << QList<Candidate>{{11, 1, 0}, {13, 1, 1}} << LoadMap{{13, 9}}
                                 << QList<qint64>{20} << qint64(13);
    QTest::newRow("no checker") << QList<Candidate>{{11, 0, 1}, {13, 1, 1}} << LoadMap{{13, 9}}
                                << QList<qint64>{20} << qint64(13);
    QTest::newRow("reference groups never") << QList<Candidate>{{11, 1, 1}, {13, 1, 1}} << LoadMap()
                                            << QList<qint64>{11, 13} << qint64(-1);
    QTest::newRow("nothing qualifies") << QList<Candidate>{{11, 0, 0}} << LoadMap() << QList<qint64>{20}
                                       << qint64(-1);
}

void tst_CheckingGroupChoice::choose()
{
    QFETCH(QList<Candidate>, candidates);
    QFETCH(LoadMap, load);
    QFETCH(QList<qint64>, references);
    QFETCH(qint64, chosen);
    QCOMPARE(CheckingGroupChoice::choose(candidates, load, references), chosen);
}

QTEST_GUILESS_MAIN(tst_CheckingGroupChoice)
#include "tst_checkinggroupchoice.moc"
