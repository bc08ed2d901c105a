// The estimate-kinds cache filled from a storage database made by our
// schema, with the kinds the tests insert.
#include "Cache/vidsmetscache.h"

#include "logcapture.h"
#include "storagedbfile.h"

#include <QtTest>

namespace {

VidSmetsCache* cache()
{
    return VidSmetsCache::instance();
}

// One line per kind: id, name, duration, ord and the deleted flag as 0 or 1, in the order the
// cache returns them.
QStringList listed()
{
    QStringList kinds;
    for (const VidSmetInfo& kind : cache()->getVidSmets())
        kinds << QStringLiteral("%1 %2 %3 %4 %5").arg(kind.id).arg(kind.name).arg(kind.duration).arg(kind.ord)
                     .arg(kind.is_deleted);
    return kinds;
}

} // namespace

// The cache outlives each test, while the table is set up anew before it.
class tst_VidSmetsCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void kindsInIdOrder();
    void emptyTableGivesNoKinds();
    void failedReloadKeepsKinds_data();
    void failedReloadKeepsKinds();

private:
    StorageDbFile m_file;
};

void tst_VidSmetsCache::initTestCase()
{
    QVERIFY(m_file.build());
}

void tst_VidSmetsCache::init()
{
    QVERIFY(m_file.renew());
    // The values are id, name, duration, is_deleted and ord. Kind 3 has is_deleted 2 and ord 3 and
    // is read as not deleted, giving "3 Объектная 20 3 0". The rows go in out of id order, so the
    // sorting shows.
    QVERIFY(m_file.db().execAll({"DELETE FROM vid_smets",
                                 "INSERT INTO vid_smets VALUES (7, 'Локальная', 10, 0, 1)",
                                 "INSERT INTO vid_smets VALUES (3, 'Объектная', 20, 2, 3)",
                                 "INSERT INTO vid_smets VALUES (5, 'Сводная', NULL, 1, 2)"}));
}

void tst_VidSmetsCache::cleanup()
{
    m_file.remove();
}

// Ordered by id, not by ord; only is_deleted 1 counts as deleted; a NULL
// duration reads as 0; an unknown id gives the default record.
void tst_VidSmetsCache::kindsInIdOrder()
{
    QVERIFY(cache()->init(m_file.db().db()));
    QCOMPARE(listed(), (QStringList{"3 Объектная 20 3 0", "5 Сводная 0 2 1", "7 Локальная 10 1 0"}));
    QCOMPARE(cache()->getVidSmet(5).name, QStringLiteral("Сводная"));
    QCOMPARE(cache()->getVidSmetsMap().keys(), (QList<qint64>{3, 5, 7}));
    // Neither id exists; 4 lies in the gap between 3 and 5.
    for (qint64 id : {0, 4}) {
        const VidSmetInfo none = cache()->getVidSmet(id);
        QCOMPARE(none.id, qint64(0));
        QVERIFY(none.name.isEmpty());
        QCOMPARE(none.duration, 0);
    }
    // A kind added behind the cache's back waits for the next reload.
    QVERIFY(m_file.db().exec("INSERT INTO vid_smets VALUES (9, 'Новая', 1, 0, 4)"));
    QCOMPARE(cache()->getVidSmet(9).id, qint64(0));
    // Without a connection the cache opens the storage database by itself and finds the row just
    // added.
    QVERIFY(cache()->init(nullptr));
    QCOMPARE(cache()->getVidSmet(9).name, QStringLiteral("Новая"));
}

// An empty table is a successful fill, unlike an unreadable one, so the kinds left by the test
// before have to go.
void tst_VidSmetsCache::emptyTableGivesNoKinds()
{
    QVERIFY(m_file.db().exec("DELETE FROM vid_smets"));
    QVERIFY(cache()->init(m_file.db().db()));
    QCOMPARE(listed(), QStringList());
}

void tst_VidSmetsCache::failedReloadKeepsKinds_data()
{
    QTest::addColumn<bool>("fileMissing");
    QTest::addColumn<QString>("message");
    QTest::newRow("no database file") << true << "db could not open!";
    QTest::newRow("table unreadable") << false << "vidsmets cache not refilled";
}

void tst_VidSmetsCache::failedReloadKeepsKinds()
{
    QFETCH(bool, fileMissing);
    QFETCH(QString, message);
    // Fills the same way as the reload that is to fail, so the missing file or table is the only
    // difference between them.
    QVERIFY(cache()->init(nullptr));
    const QStringList before = listed();
    QCOMPARE(before.size(), 3);
    if (fileMissing)
        m_file.remove();
    else
        QVERIFY(m_file.db().exec("DROP TABLE vid_smets"));
    LogCapture log;
    QVERIFY(!cache()->init(nullptr));
    // The failure is logged once, and the three kinds stay available.
    QCOMPARE(log.errorCount(message), 1);
    QCOMPARE(listed(), before);
}

QTEST_GUILESS_MAIN(tst_VidSmetsCache)
#include "tst_vidsmetscache.moc"
