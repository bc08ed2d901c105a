// The documents cache filled from a storage database made by our schema:
// where each table's rows arrive, the id counters, reloads that fail, new
// documents, and the removal of users from the caches.
#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/schemascache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "records/sessionuserinfo.h"
#include "serversettings.h"

#include "logcapture.h"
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

// Tells whether the document tree holds the id. The lookup takes no lock of its own, so the
// DataLock must live until it has returned.
bool cached(qint64 id)
{
    DocumentsCache::DataLock lock;
    DocInfo document;
    return cache()->getDocumentNoLock(id, document);
}

// Returns a copy, which stays valid after the lock is gone. The result of the lookup is dropped,
// so a test that must tell a missing document from a blank one asks cached() instead.
DocInfo cachedRecord(qint64 id)
{
    DocumentsCache::DataLock lock;
    DocInfo document;
    cache()->getDocumentNoLock(id, document);
    return document;
}

// The id the next new document gets; the counter moves on.
qint64 nextDocId()
{
    DocInfo file;
    // A message file takes an id but does not enter the tree, so asking for the counter this way
    // leaves no document behind that could upset later checks.
    file.type = MessageFile;
    cache()->addDocument(file);
    return file.id;
}

// The rights mask is all zeros, so the permissions that the tests expect come from the entries of
// the documents and not from rights of the user.
SessionUserInfo sessionOf(qint64 userId)
{
    SessionUserInfo user;
    user.id = userId;
    user.rightsMask = QString(64, QLatin1Char('0'));
    return user;
}

} // namespace

class TestDocumentsCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Runs first: the cache is process-wide.
    void emptyBeforeFirstLoad();
    void rowsArriveWhereTheyBelong();
    void idsContinueFromTheStoredIds_data();
    void idsContinueFromTheStoredIds();
    void countersNeverMoveBack();
    void dvkOnlyForClient1_data();
    void dvkOnlyForClient1();
    void failedReloadKeepsTheOldTree_data();
    void failedReloadKeepsTheOldTree();
    void addDocumentTakesSchemaStartStatus_data();
    void addDocumentTakesSchemaStartStatus();
    void addDocumentEntersTreeAndPermissions();
    void addDocumentAppliesCodeMask();
    void messageFilesOnlyGetAnId();
    void deletedUsersLeaveSubscriptionsAndEntries();

private:
    void load() { QVERIFY(cache()->init(m_file.db().db())); }
    // Companies 1 (general schema) and 10 (own schema 5, start status 50),
    // each with a group and users; a small document tree with a link, two
    // conclusions, subscriptions, approvals and one cumulative statement.
    void buildFixture();

    StorageDbFile m_file;
};

void TestDocumentsCache::initTestCase()
{
    QVERIFY(m_file.build());
}

// Prepares everything but the documents cache itself. The tests load that one on their own,
// because several of them first add rows or change a setting that the load must see.
void TestDocumentsCache::init()
{
    QVERIFY(m_file.renew());
    // The client id and the code mask are put back here because dvkOnlyForClient1() and
    // addDocumentAppliesCodeMask() set others.
    QVERIFY(ServerSettings::setClientId(0));
    QVERIFY(ServerSettings::setDocumentCodeMaskMapped(QString()));
    buildFixture();
    // A new document's start status depends on its owner's company and that company's schema, so
    // users, statuses and schemas must be loaded before a test calls addDocument().
    QVERIFY(UsersCache::instance()->init(m_file.db().db()));
    QVERIFY(StatusesCache::instance()->init(m_file.db().db()));
    QVERIFY(SchemasCache::instance()->init(m_file.db().db()));
    QVERIFY(PermissionsMgr::instance()->init(m_file.db().db()));
}

// Only the file goes. The caches are process-wide and keep their content and counters, which is
// why the tests compare ids with earlier ones or with stored rows above them.
void TestDocumentsCache::cleanup()
{
    m_file.remove();
}

void TestDocumentsCache::buildFixture()
{
    using StorageUserRows::addEntry;
    const StorageSchemaTestDb& db = m_file.db();
    // One transaction for all the rows; otherwise SQLite would commit each statement on its own,
    // before every test.
    QVERIFY(db.exec("BEGIN"));
    QVERIFY(StorageUserRows::replaceWithAcmeTeam(db));
    // Leaves schema 0 only, so that the ids 1 and 5 are free for the rows added below.
    QVERIFY(db.exec("DELETE FROM schema WHERE id <> 0"));
    QVERIFY(addEntry(db, 3, 2, StorageUserRows::User, "Ivanov"));
    QVERIFY(addEntry(db, 4, 2, StorageUserRows::User, "Petrov"));
    QVERIFY(addEntry(db, 10, -1, StorageUserRows::Company, "Other"));
    QVERIFY(addEntry(db, 12, 10, StorageUserRows::Group, "Others"));
    QVERIFY(addEntry(db, 11, 12, StorageUserRows::User, "Sidorov"));
    QVERIFY(db.execAll({"INSERT INTO schema VALUES (1, 1, 'Acme', 1, 1)",
                        "INSERT INTO schema VALUES (5, 10, 'Other', 0, 1)",
                        "INSERT INTO statuses (id, name, receiver, abilities, type, id_schema) "
                        "VALUES (50, 'new', 0, 8, 1, 5)"}));

    QVERIFY(addDocument(db, 1, -1, Folder, "Top", {{"owner", 3}}));
    QVERIFY(addDocument(db, 2, 1, Document, "Doc", {{"owner", 3}}));
    QVERIFY(addDocument(db, 3, 1, Link, "Link to doc", {{"owner", 4}}));
    QVERIFY(addDocument(db, 4, 2, Conclusion, "Conclusion", {{"owner", 4}, {"extension", "pdf"}}));
    // Gets no doc_delivery row below, so the load has to leave it out.
    QVERIFY(addDocument(db, 5, 2, Conclusion, "Undelivered"));
    QVERIFY(addDocument(db, 6, 1, Statement, "Statement"));
    QVERIFY(addDocument(db, 7, 1, Estimate, "Estimate", {{"cumul_statement_id", 6}}));
    // Conclusion 4 gets three approval rows, two of them from user 3 and with user 4's between
    // them, so the load must merge by user and not just compare neighbouring rows. The second
    // statement row has the type version -1, to check that the sign survives.
    QVERIFY(db.execAll({"INSERT INTO doc_links VALUES (3, 2)", "INSERT INTO doc_delivery VALUES (4, 'a@x;;b@x')",
                        "INSERT INTO subscribe VALUES (2, 3, 1, 0, 32767)",
                        "INSERT INTO subscribe VALUES (2, 4, 3, 1, 5)", "INSERT INTO subscribe VALUES (1, 3, 2, 0, 7)",
                        "INSERT INTO doc_reconcilement (doc_id, user_id, result, comment, date) "
                        "VALUES (4, 3, 0, '', '20240301')",
                        "INSERT INTO doc_reconcilement (doc_id, user_id, result, comment, date) "
                        "VALUES (4, 4, 2, 'no', '20240305')",
                        "INSERT INTO doc_reconcilement (doc_id, user_id, result, comment, date) "
                        "VALUES (4, 3, 1, 'ok', '20240302')",
                        "INSERT INTO cumulative_statements (id, smet_id, doc_id, type, type_version, is_show) "
                        "VALUES (100, 6, 7, 1, 0, 1)",
                        "INSERT INTO cumulative_statements (id, smet_id, doc_id, type, type_version, is_show) "
                        "VALUES (101, 6, 7, 1, -1, 1)"}));
    QVERIFY(addPermission(db, 2, 3, 3));
    QVERIFY(addPermission(db, 2, 2, 1));
    // Document 2 stops inheriting and uses the two entries just added, 3 for user 3 and 1 for
    // group 2. Documents created below it inherit them in turn.
    QVERIFY(db.exec("UPDATE documents SET parent_perm = 0 WHERE id = 2"));
    QVERIFY(db.exec("COMMIT"));
}

// Before any load the lookups find nothing and the counters start at 1. Each call uses an id up,
// so the tests that follow cannot expect these counters to be untouched.
void TestDocumentsCache::emptyBeforeFirstLoad()
{
    QVERIFY(!cached(2));
    QVERIFY(cache()->getChildRecords(-1).isEmpty());
    QCOMPARE(cache()->nextCumulativeStatementId(), qint64(1));
    QCOMPARE(cache()->nextDocMessageId(), qint64(1));
}

void TestDocumentsCache::rowsArriveWhereTheyBelong()
{
    load();
    for (qint64 id : {1, 2, 3, 6, 7})
        QVERIFY2(cached(id), qPrintable(QString::number(id)));
    // Conclusions live apart, and only with a delivery row.
    QVERIFY(!cached(4));
    QVERIFY(!cached(5));
    ConclusionInfo conclusion;
    QVERIFY(cache()->getConclusionWithReconcilements(4, conclusion));
    QVERIFY(!cache()->getConclusion(5, conclusion));
    QCOMPARE(conclusion.parent_id, qint64(2));
    QCOMPARE(conclusion.owner, qint64(4));
    QCOMPARE(conclusion.extension, QStringLiteral("pdf"));
    QCOMPARE(conclusion.date, QDateTime(QDate(2024, 3, 11), QTime(9, 45)));
    // The empty part between the two semicolons is kept as an entry, so the list has three items.
    QCOMPARE(conclusion.mail_list, (QStringList{"a@x", "", "b@x"}));
    QCOMPARE(cache()->getDocConclusions(2), QList<qint64>{4});
    // The later row of one conclusion and user wins.
    QCOMPARE(conclusion.reconcilements.size(), 2);
    QCOMPARE(conclusion.reconcilements[0].user_id, qint64(3));
    QCOMPARE(int(conclusion.reconcilements[0].result), 1);
    QCOMPARE(conclusion.reconcilements[0].comment, QStringLiteral("ok"));
    QCOMPARE(conclusion.reconcilements[0].date, QDate(2024, 3, 2));
    QCOMPARE(conclusion.reconcilements[1].user_id, qint64(4));

    QCOMPARE(cache()->getLinkSource(3), qint64(2));
    QCOMPARE(cache()->getLinksOfDocument(2), QList<qint64>{3});
    // The pair holds the third and the fifth column of the row (2, 4, 3, 1, 5).
    QCOMPARE(cache()->getUserSubscription(2, 4), qMakePair(3, 5));
    QCOMPARE(cache()->getUserSubscription(1, 3), qMakePair(2, 7));
    // Users 3 and 4 both subscribe to document 2, but only user 4's row matches this flag.
    QCOMPARE(cache()->getSubscribersByMask(2, SubscribeInfo::Check), QList<qint64>{4});
    QCOMPARE(cache()->getWatchedDocIds(3), (QList<qint64>{1, 2}));
    // The nearest parent comes first and the root, -1, ends the list.
    QCOMPARE(cache()->getAncestors(2), (QList<qint64>{1, -1}));

    DocumentsCache::RowList rows;
    cache()->getCumulativeStatementColumns(6, rows, true);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1]->type_version, qint8(-1));
    // The statement's flag comes from the rows of this very load.
    QVERIFY(cachedRecord(6).is_show_changes_cs);
    QCOMPARE(cachedRecord(7).cumul_statement_id, qint64(6));
}

void TestDocumentsCache::idsContinueFromTheStoredIds_data()
{
    QTest::addColumn<qint64>("largestId");
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<qint64>("next");
    // The counter never moves back, so each row lies above the one before.
    QTest::newRow("no sequence row") << qint64(1000) << "DELETE FROM sqlite_sequence WHERE name = 'documents'"
                                     << qint64(1001);
    // The larger of the two sources counts: the rows reach 2000 and the sequence says 3, so 2001
    // is next.
    QTest::newRow("sequence behind") << qint64(2000) << "UPDATE sqlite_sequence SET seq = 3 WHERE name = 'documents'"
                                     << qint64(2001);
    // The sequence also remembers ids of rows deleted since, so it wins when it is ahead: 3000
    // against a new row 100 gives 3001.
    QTest::newRow("sequence ahead") << qint64(100) << "UPDATE sqlite_sequence SET seq = 3000 WHERE name = 'documents'"
                                    << qint64(3001);
}

// New ids never meet stored rows, whatever the sequence row says.
void TestDocumentsCache::idsContinueFromTheStoredIds()
{
    QFETCH(qint64, largestId);
    QFETCH(QString, sequence);
    QFETCH(qint64, next);
    QVERIFY(addDocument(m_file.db(), largestId, -1, Folder, "largest"));
    // Must follow the insert, because SQLite raises the sequence itself when a row with a larger
    // id arrives and would undo the value set here.
    QVERIFY(m_file.db().exec(sequence));
    load();
    QCOMPARE(nextDocId(), next);
    ConclusionInfo conclusion;
    // Conclusions draw from the same counter as documents, so this one gets the id right after the
    // document's.
    cache()->addConclusion(conclusion);
    QCOMPARE(conclusion.id, next + 1);
}

// A reload may meet a database that the SQL queue has not caught up with;
// ids already given out are not given again.
void TestDocumentsCache::countersNeverMoveBack()
{
    load();
    const qint64 given = nextDocId();
    const qint64 row = cache()->nextCumulativeStatementId();
    // The largest stored row is 101, so the first id given lies above it.
    QVERIFY(row > 101);
    // The test writes no rows for the ids just taken, so the tables alone would lead to the same
    // ids again; the counters in memory have to win.
    load();
    QCOMPARE(nextDocId(), given + 1);
    QCOMPARE(cache()->nextCumulativeStatementId(), row + 1);
}

void TestDocumentsCache::dvkOnlyForClient1_data()
{
    QTest::addColumn<int>("clientId");
    QTest::newRow("client 0") << 0;
    QTest::newRow("client 1") << 1;
}

void TestDocumentsCache::dvkOnlyForClient1()
{
    QFETCH(int, clientId);
    QVERIFY(ServerSettings::setClientId(clientId));
    QVERIFY(m_file.db().execAll({"INSERT INTO doc_dvk_checking VALUES (2, 3, 4, 1)",
                                 "INSERT INTO doc_messages (id, doc_id, date, id_from, id_to) "
                                 "VALUES (40, 2, '20240101000000', 3, 4)"}));
    // Earlier tests may have moved this counter, so its position is noted before the load. Asking
    // for it uses one id up.
    const qint64 messageIdBefore = cache()->nextDocMessageId();
    load();
    const DvkCheckingInfo checking = cache()->getDvkChecking(2);
    if (clientId == 1) {
        QCOMPARE(checking.id_from, qint64(3));
        QCOMPARE(checking.id_to, qint64(4));
        QVERIFY(checking.checking_on);
    } else {
        // For other clients the row in the table is passed over and the answer is a blank record.
        QCOMPARE(checking.id_from, qint64(0));
        QVERIFY(!checking.checking_on);
    }
    // Message ids continue from the stored ones whatever the client.
    QCOMPARE(cache()->nextDocMessageId(), qMax(messageIdBefore, qint64(40)) + 1);
    // Setting a record and reading it back works for either client; for client 0 it is the blank
    // one from above.
    cache()->setDvkChecking(7, checking);
    QCOMPARE(cache()->getDvkChecking(7).id_to, checking.id_to);
}

void TestDocumentsCache::failedReloadKeepsTheOldTree_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("message");
    QTest::newRow("no database file") << StorageDbFile::missingFile() << "db is null";
    // Renaming buildings_data is enough to make the load fail, although the documents table itself
    // is untouched. The rows below break other tables, so the load fails at different points and
    // must still replace nothing.
    QTest::newRow("documents unreadable") << "ALTER TABLE buildings_data RENAME TO gone" << "not refilled";
    QTest::newRow("links unreadable") << "DROP TABLE doc_links" << "not refilled";
    QTest::newRow("approvals unreadable") << "DROP TABLE doc_reconcilement" << "not refilled";
    QTest::newRow("statement rows unreadable") << "DROP TABLE cumulative_statements" << "not refilled";
}

void TestDocumentsCache::failedReloadKeepsTheOldTree()
{
    QFETCH(QString, breakage);
    QFETCH(QString, message);
    QVERIFY(cache()->init(nullptr));
    // Taken between the good reload and the failing one, so the last check can show that the
    // counter came through unchanged.
    const qint64 next = nextDocId();

    // Makes a half-accepted reload visible: document 2 is gone from the table, so finding its name
    // afterwards proves that the old tree is still in use.
    QVERIFY(m_file.db().exec("DELETE FROM documents WHERE id = 2"));
    QVERIFY(m_file.spoil(breakage));
    LogCapture log;
    QVERIFY(!cache()->init(nullptr));
    QCOMPARE(log.errorCount(message), 1);
    QCOMPARE(cachedRecord(2).name, QStringLiteral("Doc"));
    // The link, approvals, subscription and statement rows come from different tables; checking
    // each shows that no part was swapped or emptied alone.
    QCOMPARE(cache()->getLinkSource(3), qint64(2));
    QCOMPARE(cache()->getReconcilements(4).size(), 2);
    QCOMPARE(cache()->getUserSubscription(2, 3).first, 1);
    DocumentsCache::RowList rows;
    cache()->getCumulativeStatementColumns(6, rows, true);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(nextDocId(), next + 1);
}

void TestDocumentsCache::addDocumentTakesSchemaStartStatus_data()
{
    QTest::addColumn<qint64>("owner");
    QTest::addColumn<qint64>("status");
    QTest::newRow("company on the general schema") << qint64(3) << qint64(1);
    QTest::newRow("company with its own schema") << qint64(11) << qint64(50);
    // An owner who is in no company falls back to the general schema's start status.
    QTest::newRow("owner unknown") << qint64(999) << qint64(1);
}

void TestDocumentsCache::addDocumentTakesSchemaStartStatus()
{
    QFETCH(qint64, owner);
    QFETCH(qint64, status);
    load();
    DocInfo document;
    document.type = Document;
    document.parent_id = 1;
    document.owner = owner;
    // Set to false on purpose: addDocument() switches inheritance on for a new document, whatever
    // the caller passed.
    document.parent_perm = false;
    cache()->addDocument(document);
    // addDocument() fills in the caller's record, and the cached copy must carry the same status.
    QCOMPARE(document.status, status);
    QVERIFY(document.parent_perm);
    QCOMPARE(cachedRecord(document.id).status, status);
}

void TestDocumentsCache::addDocumentEntersTreeAndPermissions()
{
    load();
    DocInfo document;
    document.type = Document;
    document.parent_id = 2;
    document.name = "New";
    document.owner = 11;
    cache()->addDocument(document);
    const QList<DocInfo> children = cache()->getChildRecords(2);
    // Conclusion 4 also has document 2 as its parent but is kept apart from the tree, so the new
    // document is the only child.
    QCOMPARE(children.size(), 1);
    QCOMPARE(children.first().id, document.id);
    QCOMPARE(children.first().name, QStringLiteral("New"));
    QCOMPARE(cache()->getAncestors(document.id), (QList<qint64>{2, 1, -1}));
    // It inherits document 2's entries: user 3 has one, user 4 its group's,
    // and the owner only the owner entry, which 2 lacks.
    QCOMPARE(cache()->getPermission(document.id, sessionOf(3), false), 3);
    QCOMPARE(cache()->getPermission(document.id, sessionOf(4), false), 1);
    // User 11 is in another company's group, so neither entry of document 2 reaches him, even
    // though he owns the new document.
    QCOMPARE(cache()->getPermission(document.id, sessionOf(11), false), 0);
}

void TestDocumentsCache::addDocumentAppliesCodeMask()
{
    QVERIFY(ServerSettings::setDocumentCodeMaskMapped("Д-<ID>"));
    load();
    DocInfo folder;
    folder.type = Folder;
    folder.code = "kept";
    cache()->addDocument(folder);
    // The mask leaves folders alone, so a code set by the caller survives.
    QCOMPARE(folder.code, QStringLiteral("kept"));
    DocInfo document;
    document.type = Document;
    document.code = "given";
    cache()->addDocument(document);
    // A document's given code is replaced. The id has to be assigned before the code is made,
    // because the mask contains it.
    QCOMPARE(document.code, QStringLiteral("Д-%1").arg(document.id));
    QCOMPARE(cachedRecord(document.id).code, document.code);
}

void TestDocumentsCache::messageFilesOnlyGetAnId()
{
    load();
    DocInfo file;
    file.type = MessageFile;
    file.parent_id = 2;
    file.parent_perm = false;
    cache()->addDocument(file);
    // The fixture's largest id is 7, so a new id must lie above it.
    QVERIFY(file.id > 7);
    QVERIFY(file.parent_perm);
    QVERIFY(!cached(file.id));
    QVERIFY(cache()->getChildRecords(2).isEmpty());
    // A value of its own for ids outside the tree, so callers can tell them from a document in the
    // tree on which the user has no rights, which gives 0.
    QCOMPARE(cache()->getPermission(file.id, sessionOf(3), false), PermissionsMgr::kNotInTree);
    QCOMPARE(nextDocId(), file.id + 1);
}

// Deleting a group removes the subscriptions and permission entries of the
// group and of each of its direct members.
void TestDocumentsCache::deletedUsersLeaveSubscriptionsAndEntries()
{
    load();
    // User 4 has no entry of his own here, only the group's and a subscription, so the deletion
    // has to clear both kinds of record.
    QCOMPARE(PermissionsMgr::instance()->getDocPermissions(2), (QMap<qint64, int>{{2, 1}, {3, 3}}));
    // Returns the group followed by its two members. No other cache is called here, so the checks
    // below show that deleteUsers() reaches the subscriptions and the permission entries itself.
    QCOMPARE(UsersCache::instance()->deleteUsers({2}), (QList<qint64>{2, 3, 4}));
    // This pair stands for no subscription. User 3's row also had 32767, which is 0x7fff, as its
    // second value, so the -1 is what shows that it is gone.
    QCOMPARE(cache()->getUserSubscription(2, 3), qMakePair(-1, 0x7fff));
    QCOMPARE(cache()->getUserSubscription(2, 4), qMakePair(-1, 0x7fff));
    QVERIFY(cache()->getWatchedDocIds(3).isEmpty());
    QVERIFY(cache()->getSubscriptionsByMask(3).isEmpty());
    QVERIFY(PermissionsMgr::instance()->getDocPermissions(2).isEmpty());
}

QTEST_GUILESS_MAIN(TestDocumentsCache)
#include "tst_documentscache.moc"
