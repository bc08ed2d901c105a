// The document acts cache on a storage database made by our schema: one read
// per document, the order of the acts, stored acts and the daily purge.
#include "Cache/docactscache.h"

#include "lazycachefixture.h"
#include "logcapture.h"

#include <QtTest>

namespace {

DocActsCache* cache()
{
    return DocActsCache::instance();
}

// Keeps the order in which the cache returned the acts, so one comparison checks which acts came
// back and how they are sorted.
QList<int> numbers(const QList<DocActInfo>& acts)
{
    QList<int> result;
    for (const DocActInfo& act : acts)
        result << act.act_no;
    return result;
}

// The sum depends on the number, 100.5 for act 1 and 402 for act 4, so a sum found in the cache
// tells which act it came from.
DocActInfo act(int number)
{
    return DocActInfo(number, QStringLiteral("20240501"), QStringLiteral("20240401"), QStringLiteral("20240430"),
                      100.5 * number, QString(), 70);
}

} // namespace

class TestDocActsCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void documentWithoutActsIsReadOnce();
    void readActsComeBackReversed();
    void manyDocumentsReadAsOneByOne();
    void storedActs_data();
    void storedActs();
    void removeDocumentKeepsItHeld();
    void purge_data();
    void purge();
    void withoutDatabase();

private:
    void addRow(qint64 docId, int number);

    // The lambda fetches the cache instance when finish() runs it, not when the test object is
    // built.
    LazyCacheFixture m_fixture{[] { cache()->clearOldData(); }};
};

void TestDocActsCache::initTestCase()
{
    QVERIFY(m_fixture.build());
}

void TestDocActsCache::init()
{
    QVERIFY(m_fixture.start());
}

void TestDocActsCache::cleanup()
{
    m_fixture.finish();
}

// Writes straight to the table without telling the cache, so whether getActs() then shows the row
// tells if the database was read again. A failed QVERIFY returns only from this helper: the
// failure is recorded, but the calling test goes on.
void TestDocActsCache::addRow(qint64 docId, int number)
{
    QVERIFY(m_fixture.db().insertRow(QStringLiteral("doc_acts_info"), {{"doc_id", docId},
                                                                     {"act_no", number},
                                                                     {"date_create", "20240501"},
                                                                     {"period_begin", "20240401"},
                                                                     {"period_end", "20240430"},
                                                                     {"sum", 10.25 * number},
                                                                     {"smet_id", 70}}));
}

void TestDocActsCache::documentWithoutActsIsReadOnce()
{
    QVERIFY(cache()->getActs(5).isEmpty());
    // The row arrives after document 5 was read as empty; if empty results were not held, the next
    // call would find it.
    addRow(5, 1);
    QVERIFY(cache()->getActs(5).isEmpty());
}

void TestDocActsCache::readActsComeBackReversed()
{
    addRow(6, 1);
    addRow(6, 2);
    addRow(6, 3);
    // A row of another document, which must not show up among the acts of 6.
    addRow(7, 9);
    const QList<DocActInfo> acts = cache()->getActs(6);
    QCOMPARE(numbers(acts), (QList<int>{3, 2, 1}));
    QCOMPARE(acts.first().date_create, QStringLiteral("20240501"));
    QCOMPARE(acts.first().period_begin, QStringLiteral("20240401"));
    QCOMPARE(acts.first().period_end, QStringLiteral("20240430"));
    // The first act is number 3, for which addRow() stored 10.25 * 3.
    QCOMPARE(acts.first().sum, 30.75);
    QCOMPARE(acts.first().smet_id, qint64(70));
}

// A listing asks for many documents at once: each gets what asking for it
// alone gives, and a document already held is not read again.
void TestDocActsCache::manyDocumentsReadAsOneByOne()
{
    // Makes 9 a held document without acts before its row exists; act 4, added below, must
    // therefore stay out of the answer.
    QVERIFY(cache()->getActs(9).isEmpty());
    addRow(6, 1);
    addRow(7, 9);
    // The rows of 6 are interleaved with those of other documents, so grouping cannot depend on
    // them lying side by side.
    addRow(6, 2);
    addRow(9, 4);
    addRow(6, 3);
    const QHash<qint64, QList<DocActInfo>> acts = cache()->getActs(QList<qint64>{6, 7, 8, 9});
    // Document 8 has no rows and still gets an entry, so four ids give four entries.
    QCOMPARE(acts.size(), 4);
    QCOMPARE(numbers(acts.value(6)), (QList<int>{3, 2, 1}));
    QCOMPARE(numbers(acts.value(7)), QList<int>{9});
    QVERIFY(acts.value(8).isEmpty());
    QVERIFY(acts.value(9).isEmpty());
    QCOMPARE(acts.value(6).first().sum, 30.75);
    // Held now, with or without acts, as one read of each would leave them.
    addRow(8, 5);
    QVERIFY(cache()->getActs(8).isEmpty());
    QCOMPARE(numbers(cache()->getActs(6)), (QList<int>{3, 2, 1}));
}

void TestDocActsCache::storedActs_data()
{
    QTest::addColumn<bool>("readFirst");
    QTest::addColumn<QList<int>>("stored");
    QTest::addColumn<QList<int>>("read");

    // Stored acts replace whatever was held, read or not, without a query.
    QTest::newRow("not held") << false << QList<int>{1, 2, 3} << QList<int>{3, 2, 1};
    QTest::newRow("held") << true << QList<int>{4, 5} << QList<int>{5, 4};
    // An empty list counts as stored too: the row in the table must not replace it.
    QTest::newRow("none") << false << QList<int>{} << QList<int>{};
}

void TestDocActsCache::storedActs()
{
    QFETCH(bool, readFirst);
    QFETCH(QList<int>, stored);
    QFETCH(QList<int>, read);
    // Act 7 is in the table in all cases; seeing it after setActs() would mean that the cache had
    // read the database.
    addRow(8, 7);
    if (readFirst)
        QCOMPARE(numbers(cache()->getActs(8)), QList<int>{7});
    QList<DocActInfo> acts;
    for (int number : stored)
        acts << act(number);
    cache()->setActs(8, acts);
    const QList<DocActInfo> held = cache()->getActs(8);
    QCOMPARE(numbers(held), read);
    // The order is reversed, so the last act held is the first one stored: in the first case act 1
    // with 100.5. The check also keeps first() and last() off empty lists.
    if (!held.isEmpty())
        QCOMPARE(held.last().sum, acts.first().sum);
}

void TestDocActsCache::removeDocumentKeepsItHeld()
{
    addRow(9, 1);
    QCOMPARE(numbers(cache()->getActs(9)), QList<int>{1});
    // The row of act 1 stays in the table, so the empty answer below comes from the cache.
    cache()->removeDocument(9);
    QVERIFY(cache()->getActs(9).isEmpty());
    // Until the purge, when it is read again.
    m_fixture.clock().advance(8);
    cache()->clearOldData();
    QCOMPARE(numbers(cache()->getActs(9)), QList<int>{1});
}

void TestDocActsCache::purge_data()
{
    QTest::addColumn<int>("age");
    QTest::addColumn<bool>("kept");
    QTest::newRow("used 7 days ago") << 7 << true;
    QTest::newRow("used 8 days ago") << 8 << false;
}

void TestDocActsCache::purge()
{
    QFETCH(int, age);
    QFETCH(bool, kept);
    // The held act and the row differ on purpose: 1 means that the cache answered, 2 that the
    // entry was purged and the table read again.
    cache()->setActs(10, {act(1)});
    addRow(10, 2);
    m_fixture.clock().advance(age);
    cache()->clearOldData();
    QCOMPARE(numbers(cache()->getActs(10)), kept ? QList<int>{1} : QList<int>{2});
}

void TestDocActsCache::withoutDatabase()
{
    m_fixture.file().remove();
    {
        LogCapture capture;
        // Without the file the read logs one error and still answers with an empty list.
        QVERIFY(cache()->getActs(11).isEmpty());
        QCOMPARE(capture.errorCount(QStringLiteral("db is null")), 1);
    }
    // The document now reads as held without acts, until it is purged.
    QVERIFY(m_fixture.file().renew());
    addRow(11, 1);
    QVERIFY(cache()->getActs(11).isEmpty());
    // Eight days are the first age at which purge() expects an entry to go.
    m_fixture.clock().advance(8);
    cache()->clearOldData();
    QCOMPARE(numbers(cache()->getActs(11)), QList<int>{1});
}

QTEST_GUILESS_MAIN(TestDocActsCache)
#include "tst_docactscache.moc"
