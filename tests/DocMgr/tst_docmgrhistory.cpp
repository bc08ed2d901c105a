// History entries: their rows, the two parts of the history cache and the
// news items that go with them.
#include "Cache/historycache.h"
#include "DocMgr/docmgr.h"
#include "Notifications/newscontroller.h"
#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"

#include "cachedstorage.h"
#include "logcapture.h"

#include <QtTest>

namespace {

// Follows history entries from DocMgr into the doc_history table, the ordinary and the check list
// of HistoryCache, and the news of the document. With a null group the row is in the table when
// the call returns; with a group, cache and news change at once while the row waits until the
// caller queues the group. init() gives each case a document id of its own. The defaults here,
// user 5 and one fixed second, are the first values of the expected rows.
HistoryEntry entry(int type, const QStringList& params, const QString& date = "20240311094500", qint64 user = 5)
{
    HistoryEntry made;
    made.user_id = user;
    made.type = type;
    made.date = date;
    made.params = params;
    return made;
}

QStringList historyRows(const StorageSchemaTestDb& db, qint64 docId)
{
    // Ordered by rowid because entries may share a date, which then could not tell which was
    // written first.
    return db.rows(QStringLiteral("SELECT user_id, date, type, params FROM doc_history WHERE doc_id = %1 "
                                  "ORDER BY rowid")
                       .arg(docId));
}

QList<int> newsActions(qint64 docId)
{
    QList<NewsItem> items;
    // The date lies before that of the entries made in these tests. getDocNews() fills the list,
    // and an entry's type comes back as the action of its news item: type 3 gives action 3.
    NewsController::instance()->getDocNews(docId, "20000101000000", items, 1);
    QList<int> actions;
    for (const NewsItem& item : qAsConst(items))
        actions << item.action;
    return actions;
}

} // namespace

class TestDocMgrHistory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void paramsColumn_data();
    void paramsColumn();
    void checkEntriesMakeNoNews();
    void entriesOfOneSecondAreAllKept();
    void groupWritesWhenQueued();
    void failedWriteReadsTheHistoryAgain();

private:
    const StorageSchemaTestDb& db() const { return m_storage.db(); }

    CachedStorage m_storage;
    // Each test its own document, so the news of one do not meet another's.
    qint64 m_docId = 100;
};

void TestDocMgrHistory::initTestCase()
{
    QVERIFY(m_storage.start());
}

void TestDocMgrHistory::cleanupTestCase()
{
    m_storage.stop();
}

void TestDocMgrHistory::init()
{
    // QtTest calls init() before each data row too, so in a full run the three rows of
    // paramsColumn() work on documents 101, 102 and 103.
    ++m_docId;
    QVERIFY(m_storage.reset({QStringLiteral("INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, "
                                            "status) VALUES (%1, -1, 1, 'Doc', 0, 1, 0)")
                                 .arg(m_docId)}));
}

void TestDocMgrHistory::paramsColumn_data()
{
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QStringList>("read");
    // An empty list is stored as a null, not as empty text, and is read back as an empty list.
    QTest::newRow("none: no text at all") << QStringList() << "NULL" << QStringList();
    QTest::newRow("two") << QStringList{"a", "b"} << "a##b" << QStringList{"a", "b"};
    // The name keeps its escape and stays one param.
    QTest::newRow("separator in a name") << QStringList{"x##y", "b"} << "x\\##y##b" << QStringList{"x\\##y", "b"};
}

void TestDocMgrHistory::paramsColumn()
{
    QFETCH(QStringList, params);
    QFETCH(QString, column);
    QFETCH(QStringList, read);
    QVERIFY(DocMgr::addHistory(m_docId, entry(3, params), nullptr));
    // For the params a and b the whole row reads 5|20240311094500|3|a##b.
    QCOMPARE(historyRows(db(), m_docId), QStringList{"5|20240311094500|3|" + column});
    // Read back from the file, each param in its place.
    HistoryCache::instance()->removeDocument(m_docId);
    const QList<HistoryEntry> stored = HistoryCache::instance()->getHistory(m_docId);
    QCOMPARE(stored.size(), 1);
    // Compared with read and not with params: a param that held ## comes back with the backslash
    // it was stored with.
    QCOMPARE(stored.first().params, read);
    QCOMPARE(newsActions(m_docId), QList<int>{3});
}

void TestDocMgrHistory::checkEntriesMakeNoNews()
{
    // Type 11 goes to the check list and makes no news, while type 8 goes to the ordinary list and
    // does. Both become rows of the same table, hence two rows against one entry in each list.
    QVERIFY(DocMgr::insertHistory(m_docId, entry(11, {"3", "1", "2"}), nullptr));
    QVERIFY(DocMgr::addHistory(m_docId, entry(8, {"0", "old", "new"}, "20240311094501"), nullptr));
    QCOMPARE(HistoryCache::instance()->getCheckHistory(m_docId).size(), 1);
    QCOMPARE(HistoryCache::instance()->getHistory(m_docId).size(), 1);
    QCOMPARE(HistoryCache::instance()->getHistory(m_docId).first().type, 8);
    QCOMPARE(newsActions(m_docId), QList<int>{8});
    QCOMPARE(historyRows(db(), m_docId).size(), 2);
}

void TestDocMgrHistory::entriesOfOneSecondAreAllKept()
{
    // The two entries agree in user, date and type and differ only in params, so none of those
    // three, nor all together, may serve as a key.
    QVERIFY(DocMgr::addHistory(m_docId, entry(8, {"0", "a", "b"}), nullptr));
    QVERIFY(DocMgr::addHistory(m_docId, entry(8, {"1", "c", "d"}), nullptr));
    QCOMPARE(historyRows(db(), m_docId),
             (QStringList{"5|20240311094500|8|0##a##b", "5|20240311094500|8|1##c##d"}));
    HistoryCache::instance()->removeDocument(m_docId);
    // Counted again once the cache has dropped the document: loading from the table must not fold
    // the two entries into one.
    QCOMPARE(HistoryCache::instance()->getHistory(m_docId).size(), 2);
}

void TestDocMgrHistory::groupWritesWhenQueued()
{
    auto* group = new SqlGroupCommand;
    // The queue is drained before the group is added to it. The table is still empty then, which
    // shows that addHistory() only put its command into the group.
    QVERIFY(DocMgr::addHistory(m_docId, entry(8, {"0", "a", "b"}), group));
    drainSqlQueue();
    QCOMPARE(historyRows(db(), m_docId), QStringList());
    QCOMPARE(HistoryCache::instance()->getHistory(m_docId).size(), 1);
    QCOMPARE(newsActions(m_docId), QList<int>{8});
    // From here the group is left to the queue, and draining waits until its row can be read.
    SQLCommandThread::addCommand(group);
    drainSqlQueue();
    QCOMPARE(historyRows(db(), m_docId).size(), 1);
}

void TestDocMgrHistory::failedWriteReadsTheHistoryAgain()
{
    QVERIFY(db().exec("CREATE TRIGGER refuse BEFORE INSERT ON doc_history BEGIN SELECT RAISE(ABORT, 'no'); END"));
    LogCapture log;
    QVERIFY(!DocMgr::insertHistory(m_docId, entry(8, {"0", "a", "b"}), nullptr));
    // The refused entry must not stay in the cache, where readers would see an event that the
    // table does not have.
    QCOMPARE(HistoryCache::instance()->getHistory(m_docId).size(), 0);
}

QTEST_GUILESS_MAIN(TestDocMgrHistory)
#include "tst_docmgrhistory.moc"
