// The people's desks as the table keeps them across restarts: written
// through the SQL command thread, read back at start.
#include "userManagement/knowndesks.h"

#include "SQL/sqlcommandthread.h"
#include "storagedbfile.h"

#include <QtTest>

namespace {

const QDateTime kStart(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC);

QDateTime hoursLater(int hours)
{
    return kStart.addSecs(hours * 3600);
}

QStringList shown(const QList<KnownDesks::Desk>& desks)
{
    QStringList rows;
    for (const KnownDesks::Desk& desk : desks)
        rows << QStringLiteral("%1 %2 %3").arg(desk.account, desk.peer, desk.lastLogin.toString(Qt::ISODate));
    return rows;
}

QString row(const QString& account, const QString& peer, int hours)
{
    return QStringLiteral("%1 %2 %3").arg(account, peer, hoursLater(hours).toString(Qt::ISODate));
}

} // namespace

class tst_KnownDesks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void anAccountKeepsItsNewestDesks();
    void readBoundedBySinceAndRows_data();
    void readBoundedBySinceAndRows();
    void oldDesksAreForgotten();

private:
    StorageDbFile m_file;
};

void tst_KnownDesks::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
}

void tst_KnownDesks::init()
{
    QVERIFY(m_file.db().execAll({"DELETE FROM known_desks"}));
}

void tst_KnownDesks::cleanupTestCase()
{
    SQLCommandThread::instance()->stop();
    m_file.remove();
}

// A desk used again is one row with its newest stamp, and an account keeps
// its newest few, whatever names the values hold.
void tst_KnownDesks::anAccountKeepsItsNewestDesks()
{
    for (int i = 1; i <= 4; ++i)
        KnownDesks::store({"o'brien@1", QStringLiteral("10.0.0.%1").arg(i), hoursLater(i)}, 3);
    KnownDesks::store({"o'brien@1", "10.0.0.2", hoursLater(5)}, 3);
    KnownDesks::store({"petrov@1", "10.0.0.9", hoursLater(6)}, 3);
    QTRY_COMPARE(shown(KnownDesks::read(kStart, 100)),
                 (QStringList{row("petrov@1", "10.0.0.9", 6), row("o'brien@1", "10.0.0.2", 5),
                              row("o'brien@1", "10.0.0.4", 4), row("o'brien@1", "10.0.0.3", 3)}));
}

void tst_KnownDesks::readBoundedBySinceAndRows_data()
{
    QTest::addColumn<int>("sinceHour");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("read");
    QTest::newRow("all") << 0 << 100
                         << QStringList{row("c@1", "10.0.0.3", 3), row("b@1", "10.0.0.2", 2), row("a@1", "10.0.0.1", 1)};
    QTest::newRow("the newest rows") << 0 << 2 << QStringList{row("c@1", "10.0.0.3", 3), row("b@1", "10.0.0.2", 2)};
    QTest::newRow("those since") << 2 << 100 << QStringList{row("c@1", "10.0.0.3", 3), row("b@1", "10.0.0.2", 2)};
}

// What a start reads is bounded by how long a desk is kept and by how many
// the throttle holds, newest first.
void tst_KnownDesks::readBoundedBySinceAndRows()
{
    QFETCH(int, sinceHour);
    QFETCH(int, rows);
    QFETCH(QStringList, read);
    KnownDesks::store({"a@1", "10.0.0.1", hoursLater(1)}, 3);
    KnownDesks::store({"b@1", "10.0.0.2", hoursLater(2)}, 3);
    KnownDesks::store({"c@1", "10.0.0.3", hoursLater(3)}, 3);
    QTRY_COMPARE(KnownDesks::read(kStart, 100).size(), 3);
    QCOMPARE(shown(KnownDesks::read(hoursLater(sinceHour), rows)), read);
}

void tst_KnownDesks::oldDesksAreForgotten()
{
    KnownDesks::store({"a@1", "10.0.0.1", hoursLater(1)}, 3);
    KnownDesks::store({"b@1", "10.0.0.2", hoursLater(2)}, 3);
    KnownDesks::forgetBefore(hoursLater(2));
    QTRY_COMPARE(m_file.db().rows("SELECT account FROM known_desks"), QStringList{"b@1"});
}

QTEST_GUILESS_MAIN(tst_KnownDesks)
#include "tst_knowndesks.moc"
