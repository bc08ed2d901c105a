// Deleting documents: whole trees with every row that hangs on them in one
// transaction, single documents with their history, and document messages;
// files go only once the rows are gone.
#include "Cache/documentscache.h"
#include "Cache/historycache.h"
#include "DocMgr/docmgr.h"
#include "records/userinfo.h"
#include "zimpath.h"

#include "cachedstorage.h"
#include "logcapture.h"
#include "rightsmasks.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QtTest>

namespace {

// The tables a tree deletion empties of the deleted documents, each with
// the column that names the document.
const QList<QPair<QString, QString>> kDocumentTables = {
    {"doc_history", "doc_id"},      {"doc_versions", "doc_id"},    {"doc_permissions", "doc_id"},
    {"subscribe", "id_doc"},        {"doc_attr_values", "doc_id"}, {"doc_links", "link_id"},
    {"doc_dvk_checking", "doc_id"}, {"doc_acts_info", "doc_id"},   {"doc_acts_info", "smet_id"},
    {"buildings_data", "doc_id"},   {"plans_data", "doc_id"},      {"doc_messages", "doc_id"},
};

// -1
//  +- 1 Folder (rows 5) > 2 Sub (rows 5) > 3 Doc (rows 5, versions 1 and 2) > 4 Attachment (8)
//  |                                                                       > 7 Attachment (8)
//  +- 9 Other (rows 5) > 5 link to 3 (rows 5)
// 3 has conclusion 6, message 50 with file document 60; 9 has message 51.
// Every side table holds a row of 3 and of 9.
QStringList fixture()
{
    // Nine documents in all, a number that the tests below count on. Only 1, 2, 3, 5 and 9 are
    // given a value for rows.
    QStringList rows = {
        "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, rows) "
        "VALUES (1, -1, 0, 'Folder', 0, 1, 0, 5)",
        "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, rows) "
        "VALUES (2, 1, 0, 'Sub', 0, 1, 0, 5)",
        "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, rows) "
        "VALUES (3, 2, 1, 'Doc', 0, 1, 0, 5)",
        "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
        "VALUES (4, 3, 8, 'Attachment', 0, 1, 0)",
        "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
        "VALUES (7, 3, 8, 'Second', 0, 1, 0)",
        "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, rows) "
        "VALUES (9, -1, 0, 'Other', 0, 1, 0, 5)",
        "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, rows) "
        "VALUES (5, 9, 10, 'Link', 0, 1, 0, 5)",
        "INSERT INTO doc_links VALUES (5, 3)",
        "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
        "VALUES (6, 3, 11, 'Conclusion', 0, 1, 0)",
        "INSERT INTO doc_delivery (doc_id, emails) VALUES (6, 'a@x')",
        "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
        "VALUES (60, -1, 19, 'file', 0, 1, 0)",
        "INSERT INTO doc_messages (id, doc_id, date, id_from, id_to, message) "
        "VALUES (50, 3, '20240101000000', 7, 8, 'about 3')",
        "INSERT INTO doc_message_files VALUES (50, 60)",
        "INSERT INTO doc_messages (id, doc_id, date, id_from, id_to, message) "
        "VALUES (51, 9, '20240101000000', 7, 8, 'about 9')",
        "INSERT INTO doc_versions (doc_id, version, author, date, type) VALUES (3, 1, 5, '20240101100000', 1)",
        "INSERT INTO doc_versions (doc_id, version, author, date, type) VALUES (3, 2, 5, '20240102100000', 1)",
        "INSERT INTO doc_versions (doc_id, version, author, date, type) VALUES (4, 1, 5, '20240102100000', 8)",
        "INSERT INTO doc_versions (doc_id, version, author, date, type) VALUES (7, 1, 5, '20240102100000', 8)",
        "INSERT INTO doc_versions (doc_id, version, author, date, type) VALUES (60, 1, 5, '20240102100000', 19)",
        "INSERT INTO doc_versions (doc_id, version, author, date, type) VALUES (9, 1, 5, '20240102100000', 0)",
    };
    // 3 is the document that gets deleted and 9 the one that stays. With equal rows for both, a
    // test can tell a deletion limited to its documents from one that empties a table.
    for (int id : {3, 9}) {
        const QString key = QString::number(id);
        // doc_acts_info gets two rows for each document, one naming it in doc_id and one in
        // smet_id, because a deletion has to clear both columns. 100 is not the id of any document
        // in this fixture.
        rows << "INSERT INTO doc_history (doc_id, user_id, date, type) VALUES (" + key + ", 1, '20240101000000', 1)"
             << "INSERT INTO doc_permissions VALUES (" + key + ", 1, 7)"
             << "INSERT INTO subscribe (id_doc, id_user, mask_subscribe) VALUES (" + key + ", 1, 1)"
             << "INSERT INTO doc_attr_values (doc_id, attr_id, value) VALUES (" + key + ", 4, 'v')"
             << "INSERT INTO doc_dvk_checking VALUES (" + key + ", 1, 2, 1)"
             << "INSERT INTO doc_links VALUES (" + key + ", 100)"
             << "INSERT INTO doc_acts_info (doc_id, smet_id, act_no) VALUES (" + key + ", 100, 1)"
             << "INSERT INTO doc_acts_info (doc_id, smet_id, act_no) VALUES (100, " + key + ", 2)"
             << "INSERT INTO buildings_data (doc_id) VALUES (" + key + ")"
             << "INSERT INTO plans_data (doc_id) VALUES (" + key + ")";
    }
    return rows;
}

// The names are made of document id and version, so 3_2.ver is version 2 of document 3.
// filesLeft() keeps this order, which lets its result be compared with a plain list.
const QStringList kFiles = {"3_1.ver", "3_2.ver", "4_1.ver", "7_1.ver", "6_1.ver", "60_1.ver", "9_1.ver"};

QString storageFile(const QString& name)
{
    return zimPath::getPath(zimPath::StorageDir) + name;
}

// The files still in the storage, of kFiles, once the pool's removals ran.
QStringList filesLeft()
{
    // Files are removed by tasks on the global thread pool. Looking before they have finished
    // could still find a file that is about to go.
    QThreadPool::globalInstance()->waitForDone();
    QStringList left;
    for (const QString& name : kFiles) {
        if (QFile::exists(storageFile(name)))
            left << name;
    }
    return left;
}

// The deletions take shared pointers, so this makes a new object from the values of the cached
// record.
QSharedPointer<DocInfo> cachedRecord(qint64 id)
{
    return QSharedPointer<DocInfo>::create(CachedStorage::record(id));
}

} // namespace

// Each test deletes in its own way and then checks the database file, the caches and the storage
// folder. The three have to agree both when a deletion succeeds and when it fails.
class TestDocMgrDelete : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void treeWithEverythingOnIt();
    void failedTreeDeletionKeepsRowsAndFiles();
    void documentsWithAndWithoutHistory_data();
    void documentsWithAndWithoutHistory();
    void docMessage_data();
    void docMessage();

private:
    const StorageSchemaTestDb& db() const { return m_storage.db(); }
    // ids is a comma-separated list that goes into the SQL as it stands, such as "4,7".
    int count(const QString& table, const QString& column, const QString& ids) const
    {
        return db().value(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 IN (%3)").arg(table, column, ids)).toInt();
    }

    CachedStorage m_storage;
};

void TestDocMgrDelete::initTestCase()
{
    QVERIFY(m_storage.start());
}

void TestDocMgrDelete::cleanupTestCase()
{
    m_storage.stop();
}

void TestDocMgrDelete::init()
{
    QVERIFY(m_storage.reset(fixture()));
    QVERIFY(QDir().mkpath(zimPath::getPath(zimPath::StorageDir)));
    // The files are written again for each test, because the tests remove some of them. Each file
    // has its own name as its content.
    for (const QString& name : kFiles)
        QVERIFY(writeFile(storageFile(name), name.toLatin1()));
}

// 3 is named twice and 2 is its folder; 4 and 7 go with 3 as entries below
// it, 6 as its conclusion, 50 and 60 as its message with its file.
void TestDocMgrDelete::treeWithEverythingOnIt()
{
    // The list overlaps on purpose: 3 is covered by its folder 2 as well and is given twice, yet
    // it must be deleted and counted only once.
    QVERIFY(DocMgr::deleteDocumentTree({2, 3, 3}, RightsMaskTest::session(1, {0})));
    // Each table is checked from both sides: no row left for the deleted documents, and at least
    // one still there for 9. The message is given because the failed condition alone would not
    // tell which table is meant.
    for (const auto& table : kDocumentTables)
        QVERIFY2(count(table.first, table.second, "2,3,4,7") == 0 && count(table.first, table.second, "9") > 0,
                 qPrintable(table.first + "." + table.second));
    // Six of the nine documents are gone: 2 and 3, the attachments 4 and 7, conclusion 6 and
    // message file 60. Link 5 stays although its target 3 is deleted.
    QCOMPARE(db().rows("SELECT id FROM documents ORDER BY id"), (QStringList{"1", "5", "9"}));
    QCOMPARE(db().rows("SELECT id FROM doc_messages"), QStringList{"51"});
    QCOMPARE(db().value("SELECT count(*) FROM doc_message_files").toInt(), 0);
    // 60 has no parent among the deleted documents. It is reached only through message 50, so its
    // version row is checked on its own.
    QCOMPARE(db().value("SELECT count(*) FROM doc_versions WHERE doc_id = 60").toInt(), 0);
    QCOMPARE(db().value("SELECT count(*) FROM doc_delivery").toInt(), 0);
    // Only the document's rows leave the counts above it: a folder has none
    // of its own.
    QCOMPARE(db().value("SELECT rows FROM documents WHERE id = 1").toInt(), 0);
    // The cached count has to match the stored one: 5 - 5 = 0. Taking off the rows of 3 twice, or
    // those of folder 2 as well, would give -5.
    QCOMPARE(CachedStorage::record(1).rows, qint16(0));
    for (qint64 id : {2, 3, 4, 7})
        QVERIFY(!CachedStorage::holds(id));
    QVERIFY(DocumentsCache::instance()->getDocConclusions(3).isEmpty());
    // Both versions of 3 are removed, together with the files of the attachments, the conclusion
    // and the message. Only the file of document 9 stays.
    QCOMPARE(filesLeft(), QStringList{"9_1.ver"});
}

void TestDocMgrDelete::failedTreeDeletionKeepsRowsAndFiles()
{
    // plans_data holds a row for document 3, so the trigger fires during the deletion. One refused
    // table has to undo the deletions in all the others.
    QVERIFY(db().exec("CREATE TRIGGER refuse BEFORE DELETE ON plans_data BEGIN SELECT RAISE(ABORT, 'no'); END"));
    LogCapture log;
    QVERIFY(!DocMgr::deleteDocumentTree({2, 3}, RightsMaskTest::session(1, {0})));
    // All nine documents and both messages are back, and the count above them is 5 as before.
    QCOMPARE(db().value("SELECT count(*) FROM documents").toInt(), 9);
    QCOMPARE(db().value("SELECT count(*) FROM doc_messages").toInt(), 2);
    QCOMPARE(db().value("SELECT rows FROM documents WHERE id = 1").toInt(), 5);
    // No file may be missing: a removed file could not be brought back by undoing the transaction.
    QCOMPARE(filesLeft(), kFiles);
    // The caches read the documents back.
    for (qint64 id : {1, 2, 3, 4, 7})
        QVERIFY(CachedStorage::holds(id));
    QCOMPARE(CachedStorage::record(1).rows, qint16(5));
    // Conclusions are asked for separately, since the loop above only covers the folders, the
    // document and its attachments.
    QCOMPARE(DocumentsCache::instance()->getDocConclusions(3), QList<qint64>{6});
}

void TestDocMgrDelete::documentsWithAndWithoutHistory_data()
{
    QTest::addColumn<bool>("withHistory");
    QTest::newRow("with history") << true;
    QTest::newRow("without history") << false;
}

// Two attachments of document 3: each stamps 3, and with history each is
// recorded on 3 (the first attachment's owner). Their other rows stay.
void TestDocMgrDelete::documentsWithAndWithoutHistory()
{
    QFETCH(bool, withHistory);
    const QList<QSharedPointer<DocInfo>> docs{cachedRecord(4), cachedRecord(7)};
    UserInfo user;
    // The fixture's own history entries are by user 1, so 11 picks out the entries made by this
    // deletion.
    user.id = 11;
    // Only the variant with history takes the user, whose id goes into the entries. The expected
    // rows, files and stamp are otherwise the same for both.
    QVERIFY(withHistory ? DocMgr::deleteDocuments(docs, user) : DocMgr::deleteDocumentsWithoutHistory(docs));
    QCOMPARE(count("documents", "id", "4,7"), 0);
    QCOMPARE(count("doc_versions", "doc_id", "4,7"), 0);
    // The parent's own two versions must not go with its attachments.
    QCOMPARE(count("doc_versions", "doc_id", "3"), 2);
    QVERIFY(!CachedStorage::holds(4) && !CachedStorage::holds(7));
    const QString stamp = db().value("SELECT date_changed FROM documents WHERE id = 3").toString();
    // The time itself is not known in advance, so only the length is checked: four digits for the
    // year and two each for month, day, hour, minute and second make 14. The fixture sets no
    // date_changed, so any stamp found comes from the deletion.
    QCOMPARE(stamp.size(), 14);
    QCOMPARE(CachedStorage::record(3).date_changed, stamp);
    // The entries are recorded on document 3, not on the attachments, and give the full path of
    // names from the top folder down to the deleted attachment.
    const QStringList entries =
        withHistory ? QStringList{"3|11|5|Folder/Sub/Doc/Attachment", "3|11|5|Folder/Sub/Doc/Second"} : QStringList();
    QCOMPARE(db().rows("SELECT doc_id, user_id, type, params FROM doc_history WHERE user_id = 11 ORDER BY params"),
             entries);
    // The 1 is the entry that the fixture stores for document 3. With history the cache holds 1 +
    // 2 = 3 entries, without it just the 1.
    QCOMPARE(HistoryCache::instance()->getHistory(3).size(), 1 + entries.size());
    QStringList left = kFiles;
    // Only the files of the two attachments go; the rest of kFiles stays, including those of the
    // parent.
    left.removeAll("4_1.ver");
    left.removeAll("7_1.ver");
    QCOMPARE(filesLeft(), left);
}

void TestDocMgrDelete::docMessage_data()
{
    QTest::addColumn<qint64>("messageId");
    QTest::addColumn<QString>("fileLeft");
    // An empty fileLeft means that the message's file is gone. docMessage() also reads it as a
    // flag to choose the expected counts.
    QTest::newRow("with a file") << qint64(50) << "";
    // Message 51 has no file, so document 60, which belongs to message 50, has to stay with its
    // link row and its file.
    QTest::newRow("without files") << qint64(51) << "60_1.ver";
}

void TestDocMgrDelete::docMessage()
{
    QFETCH(qint64, messageId);
    QFETCH(QString, fileLeft);
    QObject context;
    QList<QueuedWrite::Outcome> told;
    // The result comes through a callback and not as a return value. The lambda writes into the
    // local list told, so the test must wait for the outcome before it goes on.
    DocMgr::deleteDocMessage(messageId, &context, [&told](QueuedWrite::Outcome outcome) { told << outcome; });
    // Runs the event loop until the list holds exactly one outcome, Stored. The checks below rely
    // on this, since the deletion is not finished when the call above returns.
    QTRY_COMPARE(told, QList<QueuedWrite::Outcome>{QueuedWrite::Outcome::Stored});
    const QString other = messageId == 50 ? "51" : "50";
    QCOMPARE(db().rows("SELECT id FROM doc_messages"), QStringList{other});
    // Document 60 exists only as the file of message 50, so it goes and stays together with that
    // message, and so does its row in doc_message_files.
    QCOMPARE(db().value("SELECT count(*) FROM documents WHERE id = 60").toInt(), fileLeft.isEmpty() ? 0 : 1);
    QCOMPARE(db().value("SELECT count(*) FROM doc_message_files").toInt(), fileLeft.isEmpty() ? 0 : 1);
    QCOMPARE(filesLeft().contains("60_1.ver"), !fileLeft.isEmpty());
    // The total shows that nothing else was deleted: 9 - 1 = 8 with a file, and all 9 without.
    QCOMPARE(db().value("SELECT count(*) FROM documents").toInt(), fileLeft.isEmpty() ? 8 : 9);
}

QTEST_GUILESS_MAIN(TestDocMgrDelete)
#include "tst_docmgrdelete.moc"
