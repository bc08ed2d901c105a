// The news journal: items linked to the folders above their document, read
// back for a document and everything below it.
#include "Cache/documentscache.h"
#include "Notifications/newscontroller.h"

#include "logcapture.h"
#include "storagedbfile.h"
#include "storagedocrows.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using namespace StorageDocRows;

namespace {

NewsInfo news(qint64 docId, int action, const QString& date)
{
    NewsInfo item;
    item.id = docId;
    item.id_user = 5;
    item.action = action;
    item.date = date;
    item.params = "a##b";
    item.checker_id = 7;
    item.responsible_id = 8;
    return item;
}

QList<qint64> newsIds(qint64 docId, const QString& stamp, int mask = 1)
{
    QList<NewsItem> items;
    NewsController::instance()->getDocNews(docId, stamp, items, mask);
    QList<qint64> ids;
    for (const NewsItem& item : qAsConst(items))
        ids << item.id;
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

class TestNewsController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void itemsReachTheFoldersAbove_data();
    void itemsReachTheFoldersAbove();
    void onlyStrictlyNewerItems();
    void itemFields();
    void furtherIdsLinkToo();
    void checkNews_data();
    void checkNews();
    void newsDocIds();
    void removeKeepsChildrenItems();
    void linkedItemsStoredAsAddNewsStoresThem();
    void oldItemsPurged();
    void failedPurgeKeepsEverything();

private:
    StorageDbFile m_file;
};

// A (1) > B (2) > C (3) > doc (4); the items are dated 20240310120000.
void TestNewsController::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(addDocument(m_file.db(), 1, -1, Folder, "A"));
    QVERIFY(addDocument(m_file.db(), 2, 1, Folder, "B"));
    QVERIFY(addDocument(m_file.db(), 3, 2, Folder, "C"));
    QVERIFY(addDocument(m_file.db(), 4, 3, Document, "doc"));
    QVERIFY(addDocument(m_file.db(), 9, -1, Folder, "Elsewhere"));
    QVERIFY(DocumentsCache::instance()->init(m_file.db().db()));
    NewsController::instance()->addNews(news(4, 8, "20240310120000"), {});
}

void TestNewsController::cleanupTestCase()
{
    m_file.remove();
}

void TestNewsController::itemsReachTheFoldersAbove_data()
{
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QList<qint64>>("found");
    QTest::newRow("the document") << qint64(4) << 1 << QList<qint64>{4};
    QTest::newRow("its folder") << qint64(3) << 3 << QList<qint64>{4};
    QTest::newRow("the top folder") << qint64(1) << 2 << QList<qint64>{4};
    QTest::newRow("another folder") << qint64(9) << 1 << QList<qint64>();
    QTest::newRow("no subscription") << qint64(4) << -1 << QList<qint64>();
}

void TestNewsController::itemsReachTheFoldersAbove()
{
    QFETCH(qint64, docId);
    QFETCH(int, mask);
    QFETCH(QList<qint64>, found);
    QCOMPARE(newsIds(docId, "20240310000000", mask), found);
}

void TestNewsController::onlyStrictlyNewerItems()
{
    QCOMPARE(newsIds(4, "20240310120000"), QList<qint64>());
    QCOMPARE(newsIds(4, "20240310115959"), QList<qint64>{4});
    QCOMPARE(newsIds(4, ""), QList<qint64>());
    // A stamp is a number in the statement: anything else reads nothing.
    QCOMPARE(newsIds(4, "0 OR 1=1"), QList<qint64>());
}

void TestNewsController::itemFields()
{
    NewsController::instance()->addNews(news(2, 11, "20240311090000"), {});
    QList<NewsItem> items;
    NewsController::instance()->getDocNews(2, "20240311000000", items, 1);
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().id, qint64(2));
    QCOMPARE(items.first().id_user, qint64(5));
    QCOMPARE(items.first().action, 11);
    QCOMPARE(items.first().date, QString("11.03.2024"));
    QCOMPARE(items.first().params, QString("a##b"));
    QVERIFY(items.first().news_id > 0);
}

void TestNewsController::furtherIdsLinkToo()
{
    NewsController::instance()->addNews(news(4, 13, "20240312090000"), {9});
    QCOMPARE(newsIds(9, "20240312000000"), QList<qint64>{4});
}

// Check items of 20240401: user 7 checks, user 8 is responsible.
void TestNewsController::checkNews_data()
{
    QTest::addColumn<qint64>("userId");
    QTest::addColumn<bool>("excludeFirst");
    QTest::addColumn<QList<qint64>>("found");
    QTest::newRow("checker") << qint64(7) << false << QList<qint64>{4, 3};
    QTest::newRow("responsible") << qint64(8) << false << QList<qint64>{4, 3};
    QTest::newRow("caused it himself") << qint64(5) << false << QList<qint64>();
    QTest::newRow("excluded news id") << qint64(7) << true << QList<qint64>{3};
}

void TestNewsController::checkNews()
{
    QFETCH(qint64, userId);
    QFETCH(bool, excludeFirst);
    QFETCH(QList<qint64>, found);
    NewsController* news = NewsController::instance();
    news->addNews(::news(4, 11, "20240401090000"), {});
    news->addNews(::news(3, 11, "20240401100000"), {});
    // Not a check: never listed, and its checker fields are not stored.
    news->addNews(::news(4, 8, "20240401110000"), {});

    QList<NewsItem> all;
    news->getCheckNews(7, "20240401000000", all, {});
    QCOMPARE(all.size(), 2);
    QList<NewsItem> items;
    news->getCheckNews(userId, "20240401000000", items, excludeFirst ? QList<qint64>{all.first().news_id}
                                                                        : QList<qint64>());
    QList<qint64> ids;
    for (const NewsItem& item : qAsConst(items))
        ids << item.id;
    QCOMPARE(ids, found);
    news->removeDocNews({3, 4});
}

void TestNewsController::newsDocIds()
{
    NewsController* news = NewsController::instance();
    QCOMPARE(news->getNewsDocIds(""), QSet<qint64>());
    QCOMPARE(news->getNewsDocIds("29990101000000"), QSet<qint64>());
    news->addNews(::news(4, 8, "20240501090000"), {});
    // The parent chain ends with the root's -1.
    QCOMPARE(news->getNewsDocIds("20240501000000"), (QSet<qint64>{-1, 1, 2, 3, 4}));

    // By journal number: a removed item's number is not given again, and a
    // range holds only what was stored in it, whatever the dates.
    const qint64 before = news->lastNewsId();
    news->removeDocNews({4});
    QCOMPARE(news->lastNewsId(), before);
    news->addNews(::news(3, 8, "20200101000000"), {});
    const qint64 stored = news->lastNewsId();
    QVERIFY(stored > before);
    QCOMPARE(news->getNewsDocIdsInRange(before, stored), (QSet<qint64>{-1, 1, 2, 3}));
    QCOMPARE(news->getNewsDocIdsInRange(stored, stored), QSet<qint64>());
    QList<NewsItem> items;
    news->getDocNewsInRange(1, before, stored, items, 1);
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().id, qint64(3));
    news->getDocNewsInRange(1, before, stored, items, -1);
    QVERIFY(items.isEmpty());
    news->removeDocNews({3});
}

void TestNewsController::removeKeepsChildrenItems()
{
    NewsController* news = NewsController::instance();
    news->addNews(::news(3, 8, "20240601090000"), {});
    news->addNews(::news(4, 8, "20240601100000"), {});
    news->removeDocNews({3});
    QCOMPARE(newsIds(3, "20240601000000"), QList<qint64>{4});
    QCOMPARE(news->getNewsDocIds("20240601000000"), (QSet<qint64>{-1, 1, 2, 3, 4}));
    news->removeDocNews({4});
    QCOMPARE(news->getNewsDocIds("20240601000000"), QSet<qint64>());
}

// Items linked while their document lies in the tree and stored after it
// has left, more than one batch of them: each reaches the folders it was
// linked to, with the fields addNews would store.
void TestNewsController::linkedItemsStoredAsAddNewsStoresThem()
{
    NewsController* news = NewsController::instance();
    const int kItems = 1201;
    QList<NewsInfo> items;
    for (int i = 0; i < kItems; ++i)
        items << ::news(4, 12, "20240615090000");
    // A check item keeps its checker; the item of an unknown document is
    // linked to nothing and still stored.
    items << ::news(3, 11, "20240615100000") << ::news(777, 12, "20240615110000");
    const QList<NewsController::Linked> linked = NewsController::linked(items);
    QCOMPARE(linked.first().folders, (QList<qint64>{3, 2, 1, -1}));
    QCOMPARE(linked.last().folders, QList<qint64>());

    DocumentsCache::instance()->removeDocument(4);
    news->addLinkedNews(linked);
    QVERIFY(DocumentsCache::instance()->init(m_file.db().db()));

    QList<NewsItem> found;
    news->getDocNews(2, "20240615000000", found, 1);
    QCOMPARE(found.size(), kItems + 1);
    QCOMPARE(found.first().id, qint64(4));
    QCOMPARE(found.first().action, 12);
    QCOMPARE(found.first().params, QString("a##b"));
    QList<NewsItem> checks;
    news->getCheckNews(7, "20240615000000", checks, {});
    QCOMPARE(checks.size(), 1);
    QCOMPARE(checks.first().id, qint64(3));
    news->getDocNews(777, "20240615000000", found, 1);
    QCOMPARE(found.size(), 1);
    news->removeDocNews({3, 4, 777});
}

void TestNewsController::oldItemsPurged()
{
    NewsController* news = NewsController::instance();
    news->addNews(::news(4, 8, "20240701115959"), {});
    news->addNews(::news(3, 8, "20240701120000"), {});
    news->clearOldNews(QDateTime(QDate(2024, 7, 15), QTime(12, 0)));
    // Exactly fourteen days old stays; its links to the folders went with the
    // purged item's.
    QCOMPARE(newsIds(1, "20240701000000"), QList<qint64>{3});
    QCOMPARE(newsIds(4, "20240701000000"), QList<qint64>());
}

// A second connection reads the news table inside an open transaction, so
// the purge can delete the links but not the items: it must undo the first
// half rather than leave old items that no folder finds any more.
void TestNewsController::failedPurgeKeepsEverything()
{
    NewsController* news = NewsController::instance();
    news->addNews(::news(4, 8, "20240801090000"), {});
    {
        // The journal's shared in-memory database, as the controller names it.
        QSqlDatabase reader = QSqlDatabase::addDatabase("QSQLITE", "news_reader");
        reader.setConnectOptions("QSQLITE_OPEN_URI");
        reader.setDatabaseName(QString("file:notification_base_%1?mode=memory&cache=shared").arg(quintptr(news)));
        QVERIFY(reader.open());
        QVERIFY(reader.transaction());
        QSqlQuery read(reader);
        QVERIFY(read.exec("SELECT count(*) FROM news"));
        QVERIFY(read.next());
        LogCapture log;
        news->clearOldNews(QDateTime(QDate(2024, 9, 1), QTime(12, 0)));
        QCOMPARE(log.errorCount("Не удалось удалить старые новости"), 1);
        read.finish();
        reader.rollback();
        reader.close();
    }
    QSqlDatabase::removeDatabase("news_reader");
    QCOMPARE(newsIds(1, "20240801000000"), QList<qint64>{4});
    QCOMPARE(news->getNewsDocIds("20240801000000"), (QSet<qint64>{-1, 1, 2, 3, 4}));
    // Once nothing holds the table, the same purge goes through.
    news->clearOldNews(QDateTime(QDate(2024, 9, 1), QTime(12, 0)));
    QCOMPARE(news->getNewsDocIds("20240801000000"), QSet<qint64>());
}

QTEST_GUILESS_MAIN(TestNewsController)
#include "tst_newscontroller.moc"
