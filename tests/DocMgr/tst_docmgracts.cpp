// Acts of estimates and estimate indicators summed up the tree.
#include "Cache/docactscache.h"
#include "Cache/documentscache.h"
#include "DocMgr/docmgr.h"
#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"
#include "serversettings.h"

#include "cachedstorage.h"
#include "logcapture.h"

#include <QtTest>

namespace {

// The dates and the name are the same for each act made here, so an expected row differs only by
// number, sum and estimate.
DocActInfo act(int number, double sum, qint64 estimate)
{
    return DocActInfo(number, "20240301", "20240201", "20240229", sum, "Смета", estimate);
}

// Reads the text from the cache, not from the database file; indicatorsWalkUp() compares the
// stored rows separately.
QString indicators(qint64 id)
{
    return CachedStorage::record(id).smeta_indicators;
}

// count times the text, joined by "##".
QString repeated(const QString& text, int count)
{
    // Joining a list puts "##" between the parts only: a count of 3 gives two separators and none
    // at the end, and a count of 0 gives an empty text.
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts << text;
    return parts.join(QStringLiteral("##"));
}

QString zeros(int count)
{
    return repeated(QStringLiteral("0.00"), count);
}

// -1 > 1 Top > 2 Folder > 3 Estimate (2 acts), 4 Estimate (3 acts)
//            > 5 Estimate (1 act)
//  and 8 <-> 9, each other's parent.
const QStringList kTree = {
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) VALUES (1, -1, 0, 'Top', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) VALUES (2, 1, 0, 'Folder', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, smeta_indicators) "
    "VALUES (3, 2, 2, 'E3', 0, 1, 0, '1##2##3')",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, smeta_indicators) "
    "VALUES (4, 2, 2, 'E4', 0, 1, 0, '10##20')",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, smeta_indicators) "
    "VALUES (5, 1, 2, 'E5', 0, 1, 0, '')",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) VALUES (8, 9, 0, 'Loop A', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) VALUES (9, 8, 0, 'Loop B', 0, 1, 0)",
    "INSERT INTO doc_acts_info (doc_id, smet_id, act_no, sum) VALUES (3, 3, 1, '100')",
    "INSERT INTO doc_acts_info (doc_id, smet_id, act_no, sum) VALUES (3, 3, 2, '200')",
    "INSERT INTO doc_acts_info (doc_id, smet_id, act_no, sum) VALUES (4, 4, 1, '10')",
    "INSERT INTO doc_acts_info (doc_id, smet_id, act_no, sum) VALUES (4, 4, 2, '20')",
    "INSERT INTO doc_acts_info (doc_id, smet_id, act_no, sum) VALUES (4, 4, 3, '30')",
    "INSERT INTO doc_acts_info (doc_id, smet_id, act_no, sum) VALUES (5, 5, 1, '5')",
    "INSERT INTO doc_acts_info (doc_id, smet_id, act_no, sum) VALUES (1, 3, 9, '999')",
};

} // namespace

// The tests share one storage. init() puts it back to kTree before each of them, so the expected
// sums and row counts start from the tree drawn above and not from what the test before left.
class TestDocMgrActs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void insertActsInfo();
    void folderActsWalkUp();
    void folderActsSwitchedOff();
    void indicatorsWalkUp();
    void walksStopAtTopAndLoops();

private:
    const StorageSchemaTestDb& db() const { return m_storage.db(); }

    CachedStorage m_storage;
};

void TestDocMgrActs::initTestCase()
{
    QVERIFY(m_storage.start());
}

void TestDocMgrActs::cleanupTestCase()
{
    m_storage.stop();
}

void TestDocMgrActs::init()
{
    // folderActsSwitchedOff() turns this setting off, so it is turned on again here; otherwise the
    // tests run after it would start with folder acts off.
    QVERIFY(ServerSettings::setShowFolderActs(true));
    QVERIFY(m_storage.reset(kTree));
}

void TestDocMgrActs::insertActsInfo()
{
    SqlQueueGate gate;
    // Both calls below fill this one group. It is handed to the queue after them, so their rows
    // are stored by a single command.
    auto* group = new SqlGroupCommand;
    // An empty list of acts is no error: the call still has to return true.
    QVERIFY(DocMgr::insertActsInfo(3, {}, group));
    QVERIFY(DocMgr::insertActsInfo(3, {act(7, 1234.5, 3), act(8, 0.004, 3)}, group));
    gate.open();
    SQLCommandThread::addCommand(group);
    drainSqlQueue();
    // The condition act_no > 6 leaves out acts 1 and 2, which kTree already stores for estimate 3.
    // The sum 1234.5 is written with two decimals and a no-break space between the thousands,
    // which keeps it a text; 0.004 rounds to 0.00 and is read back as 0.
    QCOMPARE(db().rows("SELECT doc_id, smet_name, smet_id, act_no, date_create, period_begin, period_end, sum "
                       "FROM doc_acts_info WHERE doc_id = 3 AND act_no > 6 ORDER BY id"),
             (QStringList{QString::fromUtf8("3|Смета|3|7|20240301|20240201|20240229|1\u00a0234.50"),
                          // The column's REAL affinity keeps a text that reads as a number as that number.
                          "3|Смета|3|8|20240301|20240201|20240229|0"}));
}

// Starts at folder 2 and expects its parent 1 to be summed by the same call: 2 + 3 = 5 acts for
// the folder, then 5 + 1 = 6 for the top.
void TestDocMgrActs::folderActsWalkUp()
{
    auto* group = new SqlGroupCommand;
    QVERIFY(DocMgr::updateActsInfo(2, group));
    // The group has to be queued and drained before the rows are read, since the call only adds
    // its commands to it.
    SQLCommandThread::addCommand(group);
    drainSqlQueue();
    QCOMPARE(db().rows("SELECT smet_id, act_no FROM doc_acts_info WHERE doc_id = 2 ORDER BY id").size(), 5);
    QCOMPARE(db().rows("SELECT DISTINCT smet_id FROM doc_acts_info WHERE doc_id = 2 ORDER BY smet_id"),
             (QStringList{"3", "4"}));
    // The top folder: its old act is gone; the folder's five and its own
    // estimate's one.
    QCOMPARE(db().rows("SELECT smet_id, count(*) FROM doc_acts_info WHERE doc_id = 1 GROUP BY smet_id ORDER BY smet_id"),
             (QStringList{"3|2", "4|3", "5|1"}));
    // The cache has to hold the same numbers of acts as the file. Had act 9 of the top stayed,
    // there would be 7 here and not 6.
    QCOMPARE(DocActsCache::instance()->getActs(1).size(), 6);
    QCOMPARE(DocActsCache::instance()->getActs(2).size(), 5);
    // A folder's acts are its children's in id order, each child's as the
    // cache gives them back (the last stored first), the folder's own below
    // the top summed from what was just stored for it.
    QCOMPARE(db().rows("SELECT doc_id, smet_id, act_no FROM doc_acts_info WHERE doc_id IN (1, 2) ORDER BY id"),
             (QStringList{"2|3|2", "2|3|1", "2|4|3", "2|4|2", "2|4|1", "1|4|1", "1|4|2", "1|4|3", "1|3|1", "1|3|2",
                          "1|5|1"}));
    // The order is part of the check, so the list is not sorted. The top's rows were stored as
    // 4|1, 4|2, 4|3, 3|1, 3|2, 5|1, and the cache gives the last stored first, which is that list
    // backwards.
    QStringList cached;
    for (const DocActInfo& held : DocActsCache::instance()->getActs(1))
        cached << QStringLiteral("%1|%2").arg(held.smet_id).arg(held.act_no);
    QCOMPARE(cached, (QStringList{"5|1", "3|2", "3|1", "4|3", "4|2", "4|1"}));
}

// With the setting off the call still returns true but changes nothing: folder 2 gets no acts, and
// the top keeps the one act of kTree, which a walk would have replaced with six.
void TestDocMgrActs::folderActsSwitchedOff()
{
    QVERIFY(ServerSettings::setShowFolderActs(false));
    SqlQueueGate gate;
    QVERIFY(DocMgr::updateActsInfo(2, nullptr));
    QCOMPARE(DocActsCache::instance()->getActs(2).size(), 0);
    gate.open();
    QCOMPARE(db().value("SELECT count(*) FROM doc_acts_info WHERE doc_id = 2").toInt(), 0);
    QCOMPARE(db().value("SELECT count(*) FROM doc_acts_info WHERE doc_id = 1").toInt(), 1);
}

void TestDocMgrActs::indicatorsWalkUp()
{
    // The parts are added position by position, and a missing part counts as 0: 1 + 10 = 11, 2 +
    // 20 = 22, 3 + 0 = 3. Eight more zeros fill the text up to eleven parts.
    QVERIFY(DocMgr::updateSmetaIndicators(2, nullptr));
    const QString folder = "11.00##22.00##3.00##" + zeros(8);
    QCOMPARE(indicators(2), folder);
    // The top: the folder's sums plus an estimate whose empty text adds 0.
    QCOMPARE(indicators(1), folder);
    // The file has to hold the same text as the cache. No drainSqlQueue() comes before this query,
    // unlike in the tests that pass a group.
    QCOMPARE(db().rows("SELECT id, smeta_indicators FROM documents WHERE id IN (1, 2) ORDER BY id"),
             (QStringList{"1|" + folder, "2|" + folder}));

    // A folder without children gets eleven zeros; parts beyond the
    // eleventh have no column.
    QVERIFY(db().exec("UPDATE documents SET smeta_indicators = '" + QStringLiteral("1##").repeated(11) + "5' "
                      "WHERE id = 5"));
    // The UPDATE above goes straight to the file, so the caches must be filled again before
    // estimate 5's twelve parts can count in a sum.
    QVERIFY(m_storage.fillCaches());
    // The walk starts at an estimate here. It has no children, so its own 1##2##3 is overwritten
    // with zeros, folder 2 is left with the 10 and 20 of estimate 4, and the top adds the 1 that
    // estimate 5 has in each column: 11, 21, then nine times 1. The twelfth part, 5, shows up
    // nowhere.
    QVERIFY(DocMgr::updateSmetaIndicators(3, nullptr));
    QCOMPARE(indicators(3), zeros(11));
    QCOMPARE(indicators(2), "10.00##20.00##" + zeros(9));
    QCOMPARE(indicators(1), "11.00##21.00##" + repeated("1.00", 9));
}

void TestDocMgrActs::walksStopAtTopAndLoops()
{
    SqlQueueGate gate;
    // -1 is the parent of the top folder and no document itself. A walk that begins there has
    // nothing to sum and still succeeds.
    QVERIFY(DocMgr::updateSmetaIndicators(-1, nullptr));
    QVERIFY(DocMgr::updateActsInfo(-1, nullptr));
    gate.open();

    LogCapture log;
    auto* group = new SqlGroupCommand;
    // 8 leads to 9 and 9 back to 8, so going up by parent would not end by itself. Each walk has
    // to notice this, log it and still return true.
    QVERIFY(DocMgr::updateSmetaIndicators(8, group));
    QVERIFY(DocMgr::updateActsInfo(8, group));
    SQLCommandThread::addCommand(group);
    drainSqlQueue();
    // One error for each of the two walks, not one for each document in the loop.
    QCOMPARE(log.errorCount("doc with invalid parent:"), 2);
    QCOMPARE(db().rows("SELECT id, smeta_indicators FROM documents WHERE id IN (8, 9) ORDER BY id"),
             (QStringList{"8|" + zeros(11), "9|" + zeros(11)}));
}

QTEST_GUILESS_MAIN(TestDocMgrActs)
#include "tst_docmgracts.moc"
