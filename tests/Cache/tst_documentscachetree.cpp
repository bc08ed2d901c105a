// Walks of the documents cache over a loaded tree: parent chains, paths,
// find by path, bread crumbs, sub-trees, name checks, status walks, and the
// link, subscription and DVK lookups.
#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/schemascache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "records/sessionuserinfo.h"

#include "logcapture.h"
#include "recordids.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"

#include <QtTest>

using namespace StorageDocRows;

namespace {

DocumentsCache* cache()
{
    return DocumentsCache::instance();
}

// Makes a detached entry; it takes effect only once a list holding it goes to setSubscriptions.
// The default change mask 0x7fff, the largest qint16, is also the value getUserSubscription
// reports for a user without a subscription.
QSharedPointer<SubscriberEntry> subscriber(qint32 userId, qint8 mask, qint16 changes = 0x7fff)
{
    QSharedPointer<SubscriberEntry> entry(new SubscriberEntry);
    entry->user_id = userId;
    entry->mask_subscribe = mask;
    entry->mask_types_changes = changes;
    return entry;
}

} // namespace

// The tests share one set of caches, filled once in initTestCase, and Qt Test runs the slots in
// the order they are declared. The tree itself is only read after that; the subscription tests and
// dvkChecking write to document 12, so a subscription test empties its list at the end and a new
// test must not leave changes that a later one would meet.
class TestDocumentsCacheTree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void ancestors_data();
    void ancestors();
    void paths_data();
    void paths();
    void findDocByPath_data();
    void findDocByPath();
    void breadCrumbs_data();
    void breadCrumbs();
    void getDocument();
    void subTrees();
    void childRecords();
    void estimateDocs();
    void checkDocName_data();
    void checkDocName();
    void siblingNames();
    void ancestorUnderFolder_data();
    void ancestorUnderFolder();
    void schemaAndStatusedAncestor();
    void statementByName();
    void subscriptions();
    void watchedDocsIncludeAgreements();
    void dvkChecking();

private:
    StorageDbFile m_file;
};

// -1
//  +- 4 Root4 > 40 Under4 > 41 Deep  (40 and 41 in the start status 1)
//  +- 10 A > 11 B > 12 C            (owned by user 11 of schema 5)
//  +- 30 Folder > 31 Bare (8) > 32 InBare
//  |            > 33 Doc1 > 34 Attach
//  |            > 35 Doc2 (estimate), 36 Hidden (29)
//  +- 90 Gap > 92 Leaf, 93 (building without data: in the index only)
//  +- 95 Ведомость (35), 96 Ведомость (1)
//  50 under 0, 60 and 61 each other's parent, 70 under the missing 999
void TestDocumentsCacheTree::initTestCase()
{
    using StorageUserRows::addEntry;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    // The rows go in as one transaction, which has to be committed before the caches are filled
    // below.
    QVERIFY(db.exec("BEGIN"));
    // The old users go and only schema 0 stays, so ownership and schemas depend on the rows added
    // here. Schema 5 gets two statuses: 50 with abilities 8 is its start status, 77 with abilities
    // 0 is an ordinary later one.
    QVERIFY(db.execAll({"DELETE FROM users", "DELETE FROM schema WHERE id <> 0",
                        "INSERT INTO schema VALUES (5, 10, 'Other', 0, 1)",
                        "INSERT INTO statuses (id, name, receiver, abilities, type, id_schema) "
                        "VALUES (50, 'new', 0, 8, 1, 5)",
                        "INSERT INTO statuses (id, name, receiver, abilities, type, id_schema) "
                        "VALUES (77, 'checked', 0, 0, 1, 5)"}));
    // Company 10, group 12 below it and user 11 in that group: the 10 in the schema 5 row names
    // the same company, which is how documents owned by user 11 come to follow schema 5. These ids
    // are separate from the document ids 10, 11 and 12.
    QVERIFY(addEntry(db, 10, -1, StorageUserRows::Company, "Other"));
    QVERIFY(addEntry(db, 12, 10, StorageUserRows::Group, "Others"));
    QVERIFY(addEntry(db, 11, 12, StorageUserRows::User, "Sidorov"));
    // Under folder 30 the ids rise in the order of the rows. The tests that expect the latest
    // child first, such as 36, 35, 33, rely on this, so a new child of 30 changes their expected
    // lists.
    const QList<std::tuple<qint64, qint64, int, QString>> rows{
        {4, -1, Folder, "Root4"},   {40, 4, Folder, "Under4"},  {41, 40, Document, "Deep"},
        {30, -1, Folder, "Folder"}, {31, 30, BareFolder, "Bare"}, {32, 31, Document, "InBare"},
        {33, 30, Document, "Doc1"}, {34, 33, Document, "Attach"}, {35, 30, Estimate, "Doc2"},
        {36, 30, 29, "Hidden"},     {90, -1, Folder, "Gap"},      {92, 90, Document, "Leaf"},
        {93, 90, Building, "NoData"}, {95, -1, Statement, "Ведомость"}, {96, -1, Document, "Ведомость"},
        {50, 0, Document, "Zero"},  {60, 61, Folder, "Loop A"},   {61, 60, Folder, "Loop B"},
        {70, 999, Document, "Orphan"}};
    for (const auto& [id, parent, type, name] : rows)
        QVERIFY(addDocument(db, id, parent, type, name));
    // Only 10 has left the start status of schema 5; 11 and 12 are still in status 50. This gives
    // findStatusedAncestor a chain to climb.
    QVERIFY(addDocument(db, 10, -1, Folder, "A", {{"owner", 11}, {"status", 77}}));
    QVERIFY(addDocument(db, 11, 10, Folder, "B", {{"owner", 11}, {"status", 50}}));
    QVERIFY(addDocument(db, 12, 11, Document, "C", {{"owner", 11}, {"status", 50}}));
    // The attribute value of 12 is what getDocument reads back, and the doc_agree_check row makes
    // 41 a watched document of user 11. The UPDATE comes after the inserts because it can only
    // touch rows that exist.
    QVERIFY(db.execAll({"INSERT INTO doc_attributes (id, name, type, doc_types) VALUES (1, 'a', 0, '1;')",
                        "INSERT INTO doc_attr_values VALUES (12, 1, 'value')",
                        "INSERT INTO doc_agree_check VALUES (41, 11, 1, 3)",
                        "UPDATE documents SET status = 1 WHERE id IN (40, 41)"}));
    QVERIFY(db.exec("COMMIT"));
    // A braced list is evaluated from left to right, so this is also the fill order: users,
    // statuses, schemas and permissions before the documents, attributes last. The six calls have
    // all run before the first result is checked.
    for (bool filled : {UsersCache::instance()->init(db.db()), StatusesCache::instance()->init(db.db()),
                        SchemasCache::instance()->init(db.db()), PermissionsMgr::instance()->init(db.db()),
                        cache()->init(db.db()), DocAttrsCache::instance()->init(db.db())})
        QVERIFY(filled);
}

void TestDocumentsCacheTree::cleanupTestCase()
{
    m_file.remove();
}

// A chain lists the nearest parent first and ends in -1 when it reaches the top. A chain without
// -1 at its end is a broken one and goes with one logged error, except for the top marker itself,
// which has no parents.
void TestDocumentsCacheTree::ancestors_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QList<qint64>>("chain");
    QTest::addColumn<int>("errors");
    QTest::newRow("top marker") << qint64(-1) << QList<qint64>{} << 0;
    QTest::newRow("top level") << qint64(10) << QList<qint64>{-1} << 0;
    QTest::newRow("two below") << qint64(12) << QList<qint64>{11, 10, -1} << 0;
    QTest::newRow("parent 0") << qint64(50) << QList<qint64>{} << 1;
    // The missing parent 999 is still listed before the walk stops, while a parent of 0 is not.
    QTest::newRow("missing parent") << qint64(70) << QList<qint64>{999} << 1;
    // From 60 the walk takes 61, whose parent is 60 again; coming back to the start ends it, so 60
    // is not listed.
    QTest::newRow("cycle") << qint64(60) << QList<qint64>{61} << 1;
    QTest::newRow("in the index only") << qint64(93) << QList<qint64>{90, -1} << 0;
}

void TestDocumentsCacheTree::ancestors()
{
    QFETCH(qint64, id);
    QFETCH(QList<qint64>, chain);
    QFETCH(int, errors);
    // The capture has to exist before the call whose messages are counted.
    LogCapture log;
    QCOMPARE(cache()->getAncestors(id), chain);
    QCOMPARE(log.errorCount("doc with invalid parent:"), errors);
}

// The string passed as base is both input and output: it holds the prefix to cut off and is
// replaced by the path. On failure it keeps its old value, which the rows with "kept" check.
void TestDocumentsCacheTree::paths_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("slash");
    QTest::addColumn<bool>("built");
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << qint64(12) << "" << false << true << "A/B/C";
    QTest::newRow("trailing slash") << qint64(12) << "" << true << true << "A/B/C/";
    // Cutting "A" from "A/B/C" gives "B/C/" although no slash was asked for; with "A/" as the base
    // the result is "B/C". A base that does not match, also by case alone, is ignored and the
    // whole path comes back.
    QTest::newRow("base without slash forces one") << qint64(12) << "A" << false << true << "B/C/";
    QTest::newRow("base with slash") << qint64(12) << "A/" << false << true << "B/C";
    QTest::newRow("other base") << qint64(12) << "X" << false << true << "A/B/C";
    QTest::newRow("base in other case") << qint64(12) << "a" << false << true << "A/B/C";
    // The path starts below document 4, so the name Root4 is left out: 40 gives "Under4", not
    // "Root4/Under4".
    QTest::newRow("below document 4") << qint64(40) << "" << false << true << "Under4";
    QTest::newRow("deeper below 4") << qint64(41) << "" << false << true << "Under4/Deep";
    // The top counts as success with an empty path, even with a base given and a slash asked for.
    QTest::newRow("top") << qint64(-1) << "base" << true << true << "";
    QTest::newRow("missing parent") << qint64(70) << "kept" << false << false << "kept";
    QTest::newRow("cycle") << qint64(60) << "kept" << false << false << "kept";
    QTest::newRow("not cached") << qint64(555) << "kept" << false << false << "kept";
}

void TestDocumentsCacheTree::paths()
{
    QFETCH(qint64, id);
    QFETCH(QString, base);
    QFETCH(bool, slash);
    QFETCH(bool, built);
    QFETCH(QString, path);
    LogCapture log;
    QCOMPARE(cache()->getPath(id, base, slash), built);
    QCOMPARE(base, path);
    QCOMPARE(log.errorCount("invalid doc id:"), built ? 0 : 1);
}

void TestDocumentsCacheTree::findDocByPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("id");
    QTest::newRow("plain") << "A/B" << qint64(11);
    QTest::newRow("extra slashes") << "/A//B/" << qint64(11);
    QTest::newRow("three levels") << "A/B/C" << qint64(12);
    // The search starts at the top level and needs Root4 named, unlike getPath, which leaves it
    // out. The path getPath builds for 40 therefore does not lead back to 40.
    QTest::newRow("from the top, not below 4") << "Root4/Under4" << qint64(40);
    // An empty path gives -1, the same value as a name that is not found, so a caller cannot tell
    // the two apart by the result.
    QTest::newRow("empty") << "" << qint64(-1);
    QTest::newRow("only slashes") << "//" << qint64(-1);
    QTest::newRow("no such top") << "X/B" << qint64(-1);
    QTest::newRow("case counts") << "a/B" << qint64(-1);
    QTest::newRow("below a leaf") << "A/B/C/D" << qint64(-1);
    // Child 93 of Gap is in the index but has no cached record. The result is then 0 rather than
    // the -1 of a plain miss.
    QTest::newRow("index names a missing child") << "Gap/Leaf" << qint64(0);
}

void TestDocumentsCacheTree::findDocByPath()
{
    QFETCH(QString, path);
    QFETCH(qint64, id);
    QCOMPARE(cache()->findDocByPath(path), id);
}

void TestDocumentsCacheTree::breadCrumbs_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("parent");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<qint64>>("ids");
    // Document 20 is not in the tree: the first crumb comes from the record passed in, with its
    // spaces trimmed and collapsed, and only the ancestors come from the cache. The top closes the
    // list as an empty name with id -1.
    QTest::newRow("top level") << qint64(20) << "  Two   words " << qint64(-1) << QStringList{"Two words", ""}
                               << QList<qint64>{20, -1};
    QTest::newRow("deep") << qint64(12) << "C" << qint64(11) << QStringList{"C", "B", "A", ""}
                          << QList<qint64>{12, 11, 10, -1};
    // Without a name the document gets no crumb and no id, and the list starts at its parent.
    QTest::newRow("no name") << qint64(12) << "" << qint64(11) << QStringList{"B", "A", ""}
                             << QList<qint64>{11, 10, -1};
    // The missing parent 999 gets no crumb, although getAncestors lists it, and the closing top
    // entry is absent as well.
    QTest::newRow("broken chain") << qint64(70) << "Orphan" << qint64(999) << QStringList{"Orphan"}
                                  << QList<qint64>{70};
    QTest::newRow("cycle") << qint64(60) << "Loop A" << qint64(61) << QStringList{"Loop A", "Loop B"}
                           << QList<qint64>{60, 61};
}

void TestDocumentsCacheTree::breadCrumbs()
{
    QFETCH(qint64, id);
    QFETCH(QString, name);
    QFETCH(qint64, parent);
    QFETCH(QStringList, names);
    QFETCH(QList<qint64>, ids);
    DocInfo document;
    document.id = id;
    document.name = name;
    document.parent_id = parent;
    // A leftover crumb under key 7 shows that filling replaces the old map instead of adding to
    // it.
    document.bread_crumbs.insert(7, "stale");
    cache()->fillBreadCrumbs(document);
    QCOMPARE(document.bread_crumbs.values(), names);
    // The keys count up from the document at 0, so for four crumbs the last key is 3. A surviving
    // key 7 would fail here.
    QCOMPARE(document.bread_crumbs.lastKey(), names.size() - 1);
    QCOMPARE(document.bread_crumb_ids, ids);
}

void TestDocumentsCacheTree::getDocument()
{
    LogCapture log;
    DocInfo document;
    QVERIFY(cache()->getDocument(12, document));
    QCOMPARE(document.name, QStringLiteral("C"));
    QCOMPARE(document.attr_values, (QMap<qint64, QString>{{1, "value"}}));
    QVERIFY(!cache()->getDocument(555, document));
    // A failed lookup still writes the requested id into the record but leaves the other fields,
    // here the name of document 12. Callers must go by the return value, not by the contents.
    QCOMPARE(document.id, qint64(555));
    QCOMPARE(document.name, QStringLiteral("C"));
    QCOMPARE(log.errorCount("invalid doc id! 555"), 1);
    // Asking for the top fails without a message, so the count stays at the one error logged for
    // 555.
    QVERIFY(!cache()->getDocument(-1, document));
    QCOMPARE(log.errors().size(), 1);
}

// The index lists the most recently added child first; a bare folder is
// passed over with its sub-tree unless everything is asked for.
void TestDocumentsCacheTree::subTrees()
{
    QList<DocInfo> records;
    cache()->getChildren(30, records);
    // The walk goes depth first: 34 follows its parent 33 directly. Bare folder 31 is left out and
    // takes 32 with it; with the flag set below, both come last because 31 was added first.
    QCOMPARE(idsOf(records), (QList<qint64>{36, 35, 33, 34}));
    records.clear();
    cache()->collectChildren(30, records, true);
    QCOMPARE(idsOf(records), (QList<qint64>{36, 35, 33, 34, 31, 32}));
    records.clear();
    // 61 is collected, but its child 60 is the starting point and is not, which ends the walk on a
    // cycle.
    cache()->collectChildren(60, records, true);
    QCOMPARE(idsOf(records), QList<qint64>{61});
}

void TestDocumentsCacheTree::childRecords()
{
    // Only direct children are returned, so 34 is absent, and here they come in ascending id
    // order, not latest first. Bare folder 31 is included, while 36 of type 29 is left out.
    QCOMPARE(idsOf(cache()->getChildRecords(30)), (QList<qint64>{31, 33, 35}));
    QVERIFY(cache()->getChildRecords(555).isEmpty());
}

// Listed estimates carry the user's access; those found in listed folders
// keep the stored one.
void TestDocumentsCacheTree::estimateDocs()
{
    SessionUserInfo admin;
    admin.id = 11;
    // The mask is 64 characters long, with only the first right set.
    admin.rightsMask = QStringLiteral("1") + QString(63, QLatin1Char('0'));
    // 35 comes back twice, once as listed itself and once from folder 30, as duplicates are not
    // merged. 12 is no estimate and 555 is not cached, so neither adds anything.
    const QList<DocInfo> estimates = cache()->getEstimateDocs({35, 12, 30, 555}, admin);
    QCOMPARE(idsOf(estimates), (QList<qint64>{35, 35}));
    QCOMPARE(estimates[0].access, qint8(7));
    QCOMPARE(estimates[1].access, qint8(0));
}

// The result is true when the name is taken. Folder -2 with a document id stands for a rename: the
// siblings are those of that document, and the document itself does not count.
void TestDocumentsCacheTree::checkDocName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("folder");
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("taken");
    QTest::newRow("sibling has it") << "Doc1" << qint64(30) << qint64(-1) << 1 << true;
    QTest::newRow("other case") << "doc1" << qint64(30) << qint64(-1) << 1 << false;
    QTest::newRow("rename to own name") << "Doc1" << qint64(-2) << qint64(33) << 1 << false;
    QTest::newRow("rename to a sibling's name") << "Doc2" << qint64(-2) << qint64(33) << 1 << true;
    // Type 29 stays out of the name check on both sides: a sibling of that type does not occupy
    // its name, and a new document of that type may reuse "Doc1".
    QTest::newRow("hidden sibling") << "Hidden" << qint64(30) << qint64(-1) << 1 << false;
    QTest::newRow("hidden kind") << "Doc1" << qint64(30) << qint64(-1) << 29 << false;
    QTest::newRow("top level") << "A" << qint64(-1) << qint64(-1) << 0 << true;
}

void TestDocumentsCacheTree::checkDocName()
{
    QFETCH(QString, name);
    QFETCH(qint64, folder);
    QFETCH(qint64, docId);
    QFETCH(int, kind);
    QFETCH(bool, taken);
    QCOMPARE(cache()->checkDocName(name, folder, docId, kind), taken);
}

void TestDocumentsCacheTree::siblingNames()
{
    // The names come latest child first, so Doc2 (35) precedes Doc1 (33), and the prefix is
    // matched with regard to case.
    QCOMPARE(cache()->getSiblingNamesWithPrefix(30, "Doc"), (QStringList{"Doc2", "Doc1"}));
    QVERIFY(cache()->getSiblingNamesWithPrefix(30, "doc").isEmpty());
}

// The answer is the link of the chain that lies directly in the folder: for 34 > 33 > 30 it is 33,
// and for 33 the document itself. 0 means that the walk up did not meet the folder.
void TestDocumentsCacheTree::ancestorUnderFolder_data()
{
    QTest::addColumn<qint64>("folder");
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<qint64>("found");
    QTest::newRow("two below") << qint64(30) << qint64(34) << qint64(33);
    QTest::newRow("directly in") << qint64(30) << qint64(33) << qint64(33);
    QTest::newRow("deeper") << qint64(10) << qint64(12) << qint64(11);
    QTest::newRow("not under") << qint64(30) << qint64(12) << qint64(0);
    QTest::newRow("cycle") << qint64(30) << qint64(60) << qint64(0);
    QTest::newRow("not cached") << qint64(30) << qint64(555) << qint64(0);
}

void TestDocumentsCacheTree::ancestorUnderFolder()
{
    QFETCH(qint64, folder);
    QFETCH(qint64, docId);
    QFETCH(qint64, found);
    QCOMPARE(cache()->findAncestorIdUnder(folder, docId), found);
}

// Documents of user 11 follow schema 5 (start status 50); the others the
// general schema 0 (start status 1).
void TestDocumentsCacheTree::schemaAndStatusedAncestor()
{
    QCOMPARE(cache()->getDocSchemaId(12), qint64(5));
    QCOMPARE(cache()->getDocSchemaId(41), qint64(0));
    // The top marker and an uncached id fall back to the general schema.
    QCOMPARE(cache()->getDocSchemaId(-1), qint64(0));
    QCOMPARE(cache()->getDocSchemaId(555), qint64(0));
    // The walk climbs past documents in the start status of their schema: 12 and 11 are in 50, so
    // it ends at 10 in status 77. In the same way 41 and 40, in status 1, lead to 4. An id that is
    // not cached comes back unchanged.
    QCOMPARE(cache()->findStatusedAncestor(12), qint64(10));
    QCOMPARE(cache()->findStatusedAncestor(41), qint64(4));
    QCOMPARE(cache()->findStatusedAncestor(60), qint64(60));
    QCOMPARE(cache()->findStatusedAncestor(555), qint64(555));
}

void TestDocumentsCacheTree::statementByName()
{
    // 96 has the same name but type 1, so only 95 of type 35 qualifies. A difference in case gives
    // 0.
    QCOMPARE(cache()->findType35DocByName("Ведомость"), qint64(95));
    QCOMPARE(cache()->findType35DocByName("ведомость"), qint64(0));
}

void TestDocumentsCacheTree::subscriptions()
{
    // The pair is the subscription mask and the change mask; -1 with 0x7fff means no subscription.
    QCOMPARE(cache()->getUserSubscription(12, 3), qMakePair(-1, 0x7fff));
    cache()->setSubscriptions(12, {subscriber(3, 1, 4), subscriber(4, 3), subscriber(5, 2)});
    // Subscriptions for a document that is not cached are dropped, as the lookup for 555 below
    // shows.
    cache()->setSubscriptions(555, {subscriber(3, 1)});
    QCOMPARE(cache()->getUserSubscription(12, 3), qMakePair(1, 4));
    QCOMPARE(cache()->getUserSubscription(555, 3), qMakePair(-1, 0x7fff));
    // Masks are compared bit by bit: users 5 (mask 2) and 4 (mask 3) match Check, user 3 (mask 1)
    // does not. The entry given last comes first.
    QCOMPARE(cache()->getSubscribersByMask(12, SubscribeInfo::Check), (QList<qint64>{5, 4}));
    QCOMPARE(cache()->getSubscriptionsByMask(SubscribeInfo::Changes).size(), 2);
    QCOMPARE(cache()->getWatchedDocIds(4), QList<qint64>{12});

    // The ids arrive as text; "x" is no number and is passed over without stopping the removal for
    // 12.
    cache()->removeUserSubscriptions(4, {"12", "x"});
    QCOMPARE(cache()->getUserSubscription(12, 4), qMakePair(-1, 0x7fff));
    QVERIFY(cache()->getWatchedDocIds(4).isEmpty());
    // An empty list removes nothing; it does not mean every document of the user.
    cache()->removeUserSubscriptions(3, {});
    QCOMPARE(cache()->getUserSubscription(12, 3).first, 1);

    // The given list replaces the old one, so an empty list ends the subscriptions of the
    // document.
    cache()->setSubscriptions(12, {});
    QVERIFY(cache()->getSubscribersByMask(12, 3).isEmpty());
    QVERIFY(cache()->getWatchedDocIds(3).isEmpty());
}

void TestDocumentsCacheTree::watchedDocsIncludeAgreements()
{
    cache()->setSubscriptions(12, {subscriber(11, 1)});
    // 12 comes from the subscription in the cache and 41 from the doc_agree_check row, which
    // loadAgreementDocIds returns alone.
    QCOMPARE(cache()->getWatchedDocIds(11), (QList<qint64>{12, 41}));
    QCOMPARE(DocumentsCache::loadAgreementDocIds(11), QList<qint64>{41});
    // The cache outlives this test, so the subscription is taken back.
    cache()->setSubscriptions(12, {});
}

void TestDocumentsCacheTree::dvkChecking()
{
    // Before anything is set the lookup gives a default record with id 0 and checking off. This
    // holds only as long as no earlier test sets the checking of 12.
    QCOMPARE(cache()->getDvkChecking(12).id_from, qint64(0));
    QVERIFY(!cache()->getDvkChecking(12).checking_on);
    DvkCheckingInfo checking;
    checking.id_from = 3;
    checking.id_to = 4;
    checking.checking_on = true;
    cache()->setDvkChecking(12, checking);
    QCOMPARE(cache()->getDvkChecking(12).id_to, qint64(4));
    QVERIFY(cache()->getDvkChecking(12).checking_on);
}

QTEST_GUILESS_MAIN(TestDocumentsCacheTree)
#include "tst_documentscachetree.moc"
