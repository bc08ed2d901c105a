// The setters of the documents cache after a write, the reload of single
// entries after a failed one, and the daily step.
#include "Cache/cacherefresh.h"
#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/historycache.h"
#include "Cache/permissionsmgr.h"

#include "cachedstorage.h"
#include "logcapture.h"
#include "recordids.h"
#include "sqlqueuegate.h"
#include "storagedocrows.h"

#include "records/sessionuserinfo.h"

#include <QtTest>

using namespace StorageDocRows;

namespace {

DocumentsCache* cache()
{
    return DocumentsCache::instance();
}

QSharedPointer<SubscriberEntry> subscriber(qint32 userId, qint8 mask)
{
    QSharedPointer<SubscriberEntry> entry(new SubscriberEntry);
    entry->user_id = userId;
    entry->mask_subscribe = mask;
    return entry;
}

// -1
//  +- 1 Folder > 2 Doc, 3 Estimate (rows 7), 5 Building (with data), 6 Plan
//  +- 10 Other > 11 Link to 2
//  and 20, a building without its data row: in the permission tree only.
const QStringList kTree = {
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) VALUES (1, -1, 0, 'Folder', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) VALUES (2, 1, 1, 'Doc', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, rows) "
    "VALUES (3, 1, 2, 'Estimate', 0, 1, 0, 7)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) VALUES (5, 1, 30, 'Building', 0, 1, 0)",
    "INSERT INTO buildings_data (doc_id, region, build_state, year_start, year_finish) VALUES (5, 'North', 1, '2020', '2021')",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) VALUES (6, 1, 5, 'Plan', 0, 1, 0)",
    "INSERT INTO plans_data (doc_id, header) VALUES (6, 'Head')",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) VALUES (10, -1, 0, 'Other', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) VALUES (11, 10, 10, 'Link', 0, 1, 0)",
    "INSERT INTO doc_links VALUES (11, 2)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) VALUES (20, 1, 30, 'Bare', 0, 1, 0)",
    "INSERT INTO subscribe (id_doc, id_user, mask_subscribe) VALUES (2, 7, 1)",
    "INSERT INTO subscribe (id_doc, id_user, mask_subscribe) VALUES (2, 8, 2)",
};

} // namespace

// QtTest calls init() before each test function and each data row, so a test starts from kTree
// whatever the one before it did. This matters because the caches are process-wide singletons that
// the tests change freely. A test changes the cache through its setters, or the file through
// m_storage.db(), and then compares the two sides. CachedStorage::holds() and record() show what
// the documents cache has.
class TestDocumentsCacheUpdates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void settersLeaveUncachedIdsAlone();
    void checkInfoAndVersion();
    void updateDocument_data();
    void updateDocument();
    void failedBuildingWriteRestoresTheRecord();
    void moveAndPermissionsReachThePermissionTree();
    void linkSource();
    void addLinkDocument();
    void removeDocument();
    void manyDocumentsLeaveStepByStep_data();
    void manyDocumentsLeaveStepByStep();
    void clearOldDataKeepsEverything();
    void reloadDocument();
    void refreshOfManyReadsOnOneConnection();
    void reloadConclusion();

private:
    // One storage serves the whole run: started once, filled again from kTree before each test,
    // stopped at the end.
    CachedStorage m_storage;
};

void TestDocumentsCacheUpdates::initTestCase()
{
    // A failed check in initTestCase() makes QtTest skip the test functions, so none of them runs
    // without a storage.
    QVERIFY(m_storage.start());
}

void TestDocumentsCacheUpdates::cleanupTestCase()
{
    m_storage.stop();
}

void TestDocumentsCacheUpdates::init()
{
    QVERIFY(m_storage.reset(kTree));
}

// The first half shows that the setters do change a held record. Without it, the second half would
// also pass with setters that do nothing.
void TestDocumentsCacheUpdates::settersLeaveUncachedIdsAlone()
{
    cache()->setRows(2, 12);
    cache()->setPassword(2, "digest");
    cache()->setDateChanged(2, "20240501120000");
    // The arguments after the id land in user_start_agree_id, is_agree, start_agree and
    // stage_agree, in this order.
    cache()->setAgreementState(2, 44, 0, true, 3);
    cache()->setShowChangesCs(2, true);
    const DocInfo record = CachedStorage::record(2);
    QCOMPARE(record.rows, qint16(12));
    QCOMPARE(record.password, QString("digest"));
    QCOMPARE(record.date_changed, QString("20240501120000"));
    QCOMPARE(record.user_start_agree_id, qint64(44));
    QCOMPARE(record.is_agree, qint8(0));
    QVERIFY(record.start_agree);
    QCOMPARE(record.stage_agree, qint16(3));
    QVERIFY(record.is_show_changes_cs);

    // No document has the id 999. A setter that looks its record up with an inserting access would
    // leave an empty record behind, and holds(999) at the end would find it.
    cache()->setRows(999, 1);
    cache()->setPassword(999, "x");
    cache()->setDateChanged(999, "x");
    cache()->setAgreementState(999, 1, 1, true, 1);
    cache()->setShowChangesCs(999, true);
    // The setters that take a whole record get one with nothing but an unknown id, and must not
    // add it as a new document.
    DocInfo check;
    check.id = 999;
    cache()->setCheckInfo(check);
    cache()->updateFromVersion(check);
    cache()->updateDocument(check);
    QVERIFY(!CachedStorage::holds(999));
}

// Both setters take only their own group of fields from the record they are given: setCheckInfo()
// the status fields, updateFromVersion() those that describe the stored content.
void TestDocumentsCacheUpdates::checkInfoAndVersion()
{
    DocInfo check;
    check.id = 2;
    check.status = 3;
    check.status_date = "20240501";
    check.status_date_finish = "20240510";
    check.checker_id = 7;
    check.responsible_id = 8;
    check.status_comment = "look";
    // Unlike the stored 'Doc', so a setter that copied the whole record would show in the name
    // check below.
    check.name = "not taken";
    cache()->setCheckInfo(check);
    DocInfo record = CachedStorage::record(2);
    QCOMPARE(record.status, qint64(3));
    QCOMPARE(record.status_date, QString("20240501"));
    // Never set on the record passed in: the setter fills it with the same value as status_date.
    QCOMPARE(record.status_date_stored, QString("20240501"));
    QCOMPARE(record.status_date_finish, QString("20240510"));
    QCOMPARE(record.checker_id, qint64(7));
    QCOMPARE(record.responsible_id, qint64(8));
    QCOMPARE(record.status_comment, QString("look"));
    QCOMPARE(record.name, QString("Doc"));

    DocInfo version;
    version.id = 3;
    // The sum is given as well, so it is the type alone that keeps the record from being changed.
    version.type = DocInfo::MessageFile;
    version.doc_sum = "100";
    cache()->updateFromVersion(version);
    QCOMPARE(CachedStorage::record(3).doc_sum, QString());
    // The same object again with another type. Its doc_sum of "100" is still set from above and is
    // taken this time.
    version.type = DocInfo::Estimate;
    version.extension = "xls";
    version.rows = 9;
    version.cumul_statement_id = 35;
    version.cumul_statement_connect_vers = 2;
    version.smeta_indicators = "1##2";
    cache()->updateFromVersion(version);
    record = CachedStorage::record(3);
    QCOMPARE(record.doc_sum, QString("100"));
    QCOMPARE(record.extension, QString("xls"));
    QCOMPARE(record.rows, qint16(9));
    QCOMPARE(record.cumul_statement_id, qint64(35));
    QCOMPARE(record.cumul_statement_connect_vers, qint16(2));
    QCOMPARE(record.smeta_indicators, QString("1##2"));
}

// An empty region or header means that the record must keep its old value. storedBuilding is the
// only row of buildings_data, joined with '|': "5|2|2022|2023" is document 5, state 2, 2022 to
// 2023. For the plan and the plain document that row must stay as kTree made it.
void TestDocumentsCacheUpdates::updateDocument_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("storedBuilding");
    QTest::newRow("building") << qint64(5) << "South" << "" << "5|2|2022|2023";
    QTest::newRow("plan") << qint64(6) << "" << "New head" << "5|1|2020|2021";
    QTest::newRow("document") << qint64(2) << "" << "" << "5|1|2020|2021";
}

// Each row sends the same edit with both a building part and a plan part, and only the part that
// fits the document may be taken. The edit claims to be an Estimate throughout, yet 5 still takes
// its building part and 6 its plan part, so the type of the held record decides and not the one
// passed in.
void TestDocumentsCacheUpdates::updateDocument()
{
    QFETCH(qint64, id);
    QFETCH(QString, region);
    QFETCH(QString, header);
    QFETCH(QString, storedBuilding);
    const DocInfo before = CachedStorage::record(id);
    DocInfo edited = before;
    edited.name = "Edited";
    edited.code = "C-1";
    edited.attr_values = {{4, "v"}};
    // This value and the status, parent and type below differ from the stored ones and must not be
    // taken. They have their own ways into the cache, such as setParent() for the parent.
    edited.stage_agree = 9;
    edited.status = 99;
    edited.parent_id = 10;
    edited.type = DocInfo::Estimate;
    edited.building->region = "South";
    edited.building->build_state = 2;
    edited.building->year_start = "2022";
    edited.building->year_finish = "2023";
    edited.plan->header = "New head";
    cache()->updateDocument(edited);
    // The building row is written through the SQL queue. Without waiting for it, the checks on the
    // file could still read the old row.
    drainSqlQueue();

    const DocInfo record = CachedStorage::record(id);
    QCOMPARE(record.name, QString("Edited"));
    QCOMPARE(record.code, QString("C-1"));
    QCOMPARE(record.attr_values, (QMap<qint64, QString>{{4, "v"}}));
    QCOMPARE(record.stage_agree, before.stage_agree);
    QCOMPARE(record.status, before.status);
    QCOMPARE(record.parent_id, before.parent_id);
    QCOMPARE(record.type, before.type);
    // The edit says "South" for all three documents, but only the building row expects it. The
    // others fall back to the value read before the edit.
    QCOMPARE(record.building->region, region.isEmpty() ? before.building->region : region);
    QCOMPARE(record.plan->header, header.isEmpty() ? before.plan->header : header);
    // Only the state and the years of a building reach its data row.
    QCOMPARE(m_storage.db().rows("SELECT doc_id, build_state, year_start, year_finish FROM buildings_data"),
             QStringList{storedBuilding});
    QCOMPARE(m_storage.db().value("SELECT region FROM buildings_data").toString(), QString("North"));
}

// updateDocument() changes the cache at once and the file later. When the file refuses the change,
// the cache must not stay ahead of it, so the record goes back to what is stored.
void TestDocumentsCacheUpdates::failedBuildingWriteRestoresTheRecord()
{
    // RAISE(ABORT) makes an UPDATE of buildings_data fail with an error and leaves the row as it
    // was.
    QVERIFY(m_storage.db().exec("CREATE TRIGGER refuse BEFORE UPDATE ON buildings_data "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    LogCapture log;
    DocInfo edited = CachedStorage::record(5);
    edited.name = "Edited";
    edited.building->region = "South";
    // The write waits behind the gate, so the edit is seen before it fails.
    SqlQueueGate gate;
    cache()->updateDocument(edited);
    QCOMPARE(CachedStorage::record(5).building->region, QString("South"));
    gate.open();
    // The record is restored some time after the gate opens, so the macro keeps processing events
    // and compares again until the value fits or its time runs out.
    QTRY_COMPARE(CachedStorage::record(5).building->region, QString("North"));
    // The name is back too, so the whole record was restored and not just its building part.
    QCOMPARE(CachedStorage::record(5).name, QString("Building"));
}

// A move has to reach the child lists of both parents, the record's own parent_id and the
// permission tree. If one of them were missed, listings and access rights would disagree about
// where the document is.
void TestDocumentsCacheUpdates::moveAndPermissionsReachThePermissionTree()
{
    PermissionsMgr* permissions = PermissionsMgr::instance();
    cache()->setParent(2, 10);
    QCOMPARE(idsOf(cache()->getChildRecords(10)), (QList<qint64>{2, 11}));
    QVERIFY(!idsOf(cache()->getChildRecords(1)).contains(2));
    QCOMPARE(CachedStorage::record(2).parent_id, qint64(10));
    QVERIFY(permissions->isAncestor(10, 2));

    // 20 is in the permission tree but not in the documents cache.
    QVERIFY(!CachedStorage::holds(20));
    // The permission tree follows the move even without a record to change, and the call must not
    // create one.
    cache()->setParent(20, 10);
    QVERIFY(permissions->isAncestor(10, 20));
    QVERIFY(!CachedStorage::holds(20));

    UserPermission entry;
    entry.user_id = 7;
    entry.mask = 3;
    // The last argument becomes the record's parent_perm. kTree stores 1, so false is a visible
    // change.
    cache()->setPermissions(2, {entry}, false);
    QCOMPARE(permissions->getDocPermissions(2), (QMap<qint64, int>{{7, 3}}));
    QVERIFY(!CachedStorage::record(2).parent_perm);
    cache()->setPermissions(20, {entry}, false);
    QCOMPARE(permissions->getDocPermissions(20), (QMap<qint64, int>{{7, 3}}));
}

// setLinkSource() needs both the link and its new source to be held, and says so by its result. On
// success it changes name and source together.
void TestDocumentsCacheUpdates::linkSource()
{
    QVERIFY(!cache()->setLinkSource(11, 999, "Renamed"));
    // A refused call leaves nothing half done: the name was given, but the unknown source keeps it
    // from being taken.
    QCOMPARE(CachedStorage::record(11).name, QString("Link"));
    QVERIFY(!cache()->setLinkSource(999, 3, "Renamed"));
    QVERIFY(cache()->setLinkSource(11, 3, "Renamed"));
    QCOMPARE(CachedStorage::record(11).name, QString("Renamed"));
    QCOMPARE(cache()->getLinkSource(11), qint64(3));
    // The lookup from source to links has to follow the change too. 11 was the only link to 2, so
    // nothing is left there.
    QCOMPARE(cache()->getLinksOfDocument(2), QList<qint64>());
}

// addLinkDocument() fills the record passed in: the id, and the values the link takes from its
// source or gets as a new document. The caller reads them from there afterwards.
void TestDocumentsCacheUpdates::addLinkDocument()
{
    DocInfo refused;
    refused.parent_id = 10;
    // The source 999 is unknown, so the call fails before an id is given out and the record keeps
    // 0.
    QVERIFY(!cache()->addLinkDocument(999, refused));
    QCOMPARE(refused.id, qint64(0));

    DocInfo first;
    first.parent_id = 10;
    first.type = DocInfo::Link;
    // Set to the opposite of what is expected, so the true seen below must come from the call.
    first.parent_perm = false;
    QVERIFY(cache()->addLinkDocument(3, first));
    // The copy carries the id already given to the first link. The call must replace it, or both
    // links would share one id.
    DocInfo second = first;
    QVERIFY(cache()->addLinkDocument(3, second));
    // The refused link used no id.
    QCOMPARE(second.id, first.id + 1);
    QVERIFY(first.parent_perm);
    // Taken from the source: kTree stores 7 rows for document 3.
    QCOMPARE(first.rows, qint16(7));
    QCOMPARE(first.status, StatusesCache::instance()->getStartStatusId(0));
    QCOMPARE(cache()->getLinkSource(first.id), qint64(3));
    QVERIFY(idsOf(cache()->getChildRecords(10)).contains(first.id));
    QVERIFY(PermissionsMgr::instance()->isAncestor(10, first.id));
}

// Removal has to reach the records, child lists, subscriptions, history and permission tree. Links
// that name the document are the exception.
void TestDocumentsCacheUpdates::removeDocument()
{
    HistoryEntry entry;
    entry.user_id = 7;
    entry.type = 8;
    entry.date = "20240501120000";
    HistoryCache::instance()->addEntry(2, entry, true);
    QCOMPARE(HistoryCache::instance()->getHistory(2).size(), 1);

    cache()->removeDocument(2);
    QVERIFY(!CachedStorage::holds(2));
    QVERIFY(!idsOf(cache()->getChildRecords(1)).contains(2));
    // This pair is the answer for a user without a subscription to the document.
    QCOMPARE(cache()->getUserSubscription(2, 7), qMakePair(-1, 0x7fff));
    // kTree has two subscriptions, both to document 2, with masks 1 and 2. 3 has both bits, so an
    // empty answer shows that neither is left.
    QCOMPARE(cache()->getSubscriptionsByMask(3).size(), 0);
    // The entry was never written: the history is read from the file again.
    QCOMPARE(HistoryCache::instance()->getHistory(2).size(), 0);
    // A link keeps naming its removed source.
    QCOMPARE(cache()->getLinkSource(11), qint64(2));
    QCOMPARE(PermissionsMgr::instance()->getDocPermissions(2), (QMap<qint64, int>()));

    // isAncestor() answers true for a document it does not know. The false here, with 20 still
    // under 1, is what gives the true after the removal its meaning.
    QVERIFY(!PermissionsMgr::instance()->isAncestor(10, 20));
    cache()->removeDocument(20);
    // Out of the permission tree: the way up from 20 is unknown now.
    QVERIFY(PermissionsMgr::instance()->isAncestor(10, 20));
}

// A folder of more documents than one batch takes, removed on a thread that
// runs an event loop: all of them leave every lookup at once and are taken
// out over several turns of the loop; a record read again meanwhile (after
// a failed write) stays.
void TestDocumentsCacheUpdates::manyDocumentsLeaveStepByStep_data()
{
    QTest::addColumn<bool>("readAgain");
    QTest::newRow("removed") << false;
    QTest::newRow("one read again at once") << true;
}

// Removal in steps needs a running event loop, so the work is done in a timer callback inside
// loop. The callback only records flags, because a failing QVERIFY there would leave the lambda
// and not the test. The checks follow once the loop has ended.
void TestDocumentsCacheUpdates::manyDocumentsLeaveStepByStep()
{
    QFETCH(bool, readAgain);
    const qint64 folder = 30;
    const qint64 first = 1000;
    // With a batch of n this makes 2n + 1 documents, and 2n + 2 ids with the folder, so two
    // batches are not enough.
    const int count = DocumentsCache::kRemovalBatch * 2 + 1;
    const qint64 last = first + count - 1;
    // Replaces the tree that init() made. The recursive query makes one document for each id from
    // first to last, all directly under the folder.
    QVERIFY(m_storage.reset(kTree + QStringList{
        QStringLiteral("INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
                       "VALUES (%1, -1, 0, 'Many', 0, 1, 0)").arg(folder),
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
                       "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
                       "SELECT i, %3, 1, 'doc ' || i, 0, 1, 0 FROM n").arg(first).arg(last).arg(folder),
        QStringLiteral("INSERT INTO subscribe (id_doc, id_user, mask_subscribe) VALUES (%1, 7, 1)").arg(folder)}));
    QList<qint64> ids{folder};
    for (qint64 id = first; id <= last; ++id)
        ids << id;
    SessionUserInfo user;
    user.id = 7;
    PermissionsMgr* permissions = PermissionsMgr::instance();
    // These checks come first because the later ones look for absence, and would pass for
    // documents that had never been there.
    QVERIFY(permissions->getPermission(last, user) != PermissionsMgr::kNotInTree);
    QCOMPARE(permissions->getDescendants(folder).size(), count);
    QVERIFY(cache()->getSubscriptionsByMask(1).contains(folder));
    QVERIFY(cache()->getWatchedDocIds(7).contains(folder));

    const int permissionsBefore = permissions->getDescendants(-1).size();
    QEventLoop loop;
    bool hidden = false;
    bool underWay = false;
    bool othersStay = false;
    // A zero timer runs its callback once the loop is turning.
    QTimer::singleShot(0, &loop, [&] {
        cache()->removeDocuments(ids);
        // Read in the same turn as the call: ids still hidden here show that the removal did not
        // finish within it.
        underWay = !cache()->hiddenDocuments()->isEmpty();
        // No further turn has run yet, so these lookups must already answer as if the removal were
        // complete. The count below the root drops by the documents and by the folder itself,
        // hence the extra 1.
        hidden = !CachedStorage::holds(folder) && !CachedStorage::holds(first) && !CachedStorage::holds(last)
                 && !idsOf(cache()->getChildRecords(-1)).contains(folder)
                 && cache()->getSubtreeIds(folder).isEmpty()
                 && permissions->getPermission(last, user) == PermissionsMgr::kNotInTree
                 && permissions->getDescendants(folder).isEmpty()
                 && permissions->getDescendants(-1).size() == permissionsBefore - count - 1
                 && !cache()->getSubscriptionsByMask(1).contains(folder)
                 && !cache()->getWatchedDocIds(7).contains(folder);
        othersStay = CachedStorage::holds(2) && idsOf(cache()->getChildRecords(-1)).contains(1);
        // The rows are still in the file, so the document can be read back while its removal is
        // under way. The later steps must then pass it over.
        if (readAgain)
            cache()->reloadDocument(first);
    });
    QTimer watch;
    connect(&watch, &QTimer::timeout, &loop, [&] {
        // The set of hidden ids is empty once the last step is done, which makes it the sign to
        // stop.
        if (cache()->hiddenDocuments()->isEmpty())
            loop.quit();
    });
    watch.start(0);
    // Bounds the wait: a removal that never ends then fails the check on hiddenDocuments() instead
    // of hanging the run.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();

    // The flags start as false, so a loop that ended before the removal ran fails here.
    QVERIFY(underWay);
    QVERIFY(hidden);
    QVERIFY(othersStay);
    QVERIFY(cache()->hiddenDocuments()->isEmpty());
    QVERIFY(!CachedStorage::holds(folder));
    QVERIFY(!CachedStorage::holds(last));
    QCOMPARE(CachedStorage::holds(first), readAgain);
    // Expected out of the permission tree in both rows, also where the record itself is back.
    QCOMPARE(permissions->getPermission(first, user) != PermissionsMgr::kNotInTree, false);
    // A record that is not held reads as a default one, with parent -1.
    QCOMPARE(CachedStorage::record(first).parent_id, readAgain ? folder : qint64(-1));
}

// The daily step must not drop documents, and running it again must change nothing either.
void TestDocumentsCacheUpdates::clearOldDataKeepsEverything()
{
    const QList<qint64> before = idsOf(cache()->getChildRecords(1));
    cache()->clearOldData();
    cache()->clearOldData();
    QCOMPARE(idsOf(cache()->getChildRecords(1)), before);
    QVERIFY(CachedStorage::holds(2));
}

// The cache and the file are first driven apart, each with values the other lacks. The reload must
// then replace what the cache has with the file's state, not merge the two.
void TestDocumentsCacheUpdates::reloadDocument()
{
    // The cache ahead of the file, as after a failed write.
    cache()->setRows(3, 50);
    cache()->setParent(3, 10);
    // The file has no subscription of user 9 to this document, so the reload has to remove this
    // one.
    cache()->setSubscriptions(3, {subscriber(9, 3)});
    // Attribute 4 exists only in the cache and attribute 5 only in the file. Afterwards just 5 may
    // be left, in the record and in DocAttrsCache alike.
    DocAttrsCache::instance()->setDocAttrValue(3, 4, "cached");
    // Written straight to the file, so the caches know nothing of it before the reload.
    QVERIFY(m_storage.db().execAll({"INSERT INTO doc_permissions VALUES (3, 8, 1)",
                                    "UPDATE documents SET parent_perm = 0, name = 'Stored' WHERE id = 3",
                                    "INSERT INTO doc_attr_values VALUES (3, 5, 'stored')"}));

    QVERIFY(cache()->reloadDocument(3));
    const DocInfo record = CachedStorage::record(3);
    QCOMPARE(record.name, QString("Stored"));
    QCOMPARE(record.rows, qint16(7));
    QCOMPARE(record.parent_id, qint64(1));
    QVERIFY(!record.parent_perm);
    QCOMPARE(record.attr_values, (QMap<qint64, QString>{{5, "stored"}}));
    QCOMPARE(DocAttrsCache::instance()->getDocAttrValues(3), (QMap<qint64, QString>{{5, "stored"}}));
    QVERIFY(idsOf(cache()->getChildRecords(1)).contains(3));
    QVERIFY(!idsOf(cache()->getChildRecords(10)).contains(3));
    QCOMPARE(cache()->getUserSubscription(3, 9), qMakePair(-1, 0x7fff));
    QCOMPARE(PermissionsMgr::instance()->getDocPermissions(3), (QMap<qint64, int>{{8, 1}}));
    QVERIFY(PermissionsMgr::instance()->isAncestor(1, 3));

    // A document whose row never reached the file leaves the caches.
    DocInfo fresh;
    fresh.parent_id = 1;
    fresh.type = 1;
    fresh.name = "Never stored";
    // The call gives fresh its id, which the checks below use.
    cache()->addDocument(fresh);
    QVERIFY(CachedStorage::holds(fresh.id));
    // A missing row counts as a successful reload: the result is true and the document is dropped.
    QVERIFY(cache()->reloadDocument(fresh.id));
    QVERIFY(!CachedStorage::holds(fresh.id));
    QVERIFY(!idsOf(cache()->getChildRecords(1)).contains(fresh.id));
    QCOMPARE(PermissionsMgr::instance()->getDocPermissions(fresh.id), (QMap<qint64, int>()));

    // A link gets its source back.
    QVERIFY(cache()->setLinkSource(11, 3, "Link"));
    QVERIFY(cache()->reloadDocument(11));
    QCOMPARE(cache()->getLinkSource(11), qint64(2));
}

// An undone copy names thousands of new documents that never reached the
// file, beside a few stored ones it changed: the stored ones are read
// again, the others leave every cache, all of it on one connection.
void TestDocumentsCacheUpdates::refreshOfManyReadsOnOneConnection()
{
    const int count = 1000;
    // Compared as a whole list at the end, so 3 must be back in its place and none of the new
    // documents may remain.
    const QList<qint64> children = idsOf(cache()->getChildRecords(1));
    QList<qint64> fresh;
    for (int i = 0; i < count; ++i) {
        DocInfo record;
        record.parent_id = 1;
        record.type = 1;
        record.name = QStringLiteral("Never stored %1").arg(i);
        cache()->addDocument(record);
        DocAttrsCache::instance()->setDocAttrValue(record.id, 4, "cached");
        fresh << record.id;
    }
    cache()->setRows(3, 50);
    cache()->setParent(3, 10);

    CacheRefresh refresh;
    // Besides the changed document 3 and the new ones, the list names the folder 1, which is
    // stored and unchanged, and -1, which has no row. Neither may upset the result: 1 must keep
    // its children.
    refresh.documents = QList<qint64>{3} + fresh + QList<qint64>{1, -1};
    // Created after the preparation, so only connections opened by apply() are counted.
    LogCapture capture;
    refresh.apply();
    // One connection for all 1003 ids. Reading them one by one would log an opening for each.
    QCOMPARE(capture.count(QStringLiteral("open db")), 1);

    QCOMPARE(CachedStorage::record(3).rows, qint16(7));
    QCOMPARE(CachedStorage::record(3).parent_id, qint64(1));
    QCOMPARE(idsOf(cache()->getChildRecords(1)), children);
    // Nothing is left for later turns of an event loop: the removal is complete when apply()
    // returns.
    QVERIFY(cache()->hiddenDocuments()->isEmpty());
    SessionUserInfo user;
    user.id = 7;
    for (qint64 id : {fresh.first(), fresh.last()}) {
        QVERIFY(!CachedStorage::holds(id));
        QCOMPARE(PermissionsMgr::instance()->getPermission(id, user), PermissionsMgr::kNotInTree);
        QCOMPARE(DocAttrsCache::instance()->getDocAttrValues(id), (QMap<qint64, QString>()));
    }
}

// Conclusions follow the same rule as documents: one without a row leaves the cache, and one with
// a row is read whole, with its mail list and reconcilements.
void TestDocumentsCacheUpdates::reloadConclusion()
{
    // Inserted after the cache was filled, so the cache does not know conclusion 40 until it is
    // reloaded.
    QVERIFY(m_storage.db().execAll(
        {"INSERT INTO documents (id, parent_id, type, name, owner, date) VALUES (40, 2, 11, 'Stored', 7, "
         "'20240301100000')",
         "INSERT INTO doc_delivery VALUES (40, 'a@x;b@x')",
         "INSERT INTO doc_reconcilement (doc_id, user_id, result, comment, date) VALUES (40, 8, 1, 'ok', '20240302')"}));
    ConclusionInfo ahead;
    ahead.parent_id = 2;
    ahead.name = "Never stored";
    cache()->addConclusion(ahead);
    // True although there is no row to read, because dropping the entry is the right outcome. It
    // must leave both the lookup by id and the list of its document.
    QVERIFY(cache()->reloadConclusion(ahead.id));
    ConclusionInfo found;
    QVERIFY(!cache()->getConclusion(ahead.id, found));
    QVERIFY(!cache()->getDocConclusions(2).contains(ahead.id));

    QVERIFY(cache()->reloadConclusion(40));
    QVERIFY(cache()->getConclusionWithReconcilements(40, found));
    QCOMPARE(found.name, QString("Stored"));
    // The stored text is split at ';' into one entry per recipient.
    QCOMPARE(found.mail_list, (QStringList{"a@x", "b@x"}));
    QCOMPARE(found.reconcilements.size(), 1);
    QCOMPARE(found.reconcilements.first().comment, QString("ok"));
    QCOMPARE(cache()->getDocConclusions(2), QList<qint64>{40});
}

// The tests need an application object for timers and the event loop, but no GUI, so a
// QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestDocumentsCacheUpdates)
#include "tst_documentscacheupdates.moc"
