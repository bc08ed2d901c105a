// Versions of documents: their numbers, rows, files, the document's new
// values, the rows counts above the document and its links, and history.
#include "Cache/docversioninfo.h"
#include "Cache/docversionscache.h"
#include "Cache/historycache.h"
#include "DocMgr/docmgr.h"
#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"
#include "zimpath.h"

#include "cachedstorage.h"
#include "logcapture.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

// Runs the version functions of DocMgr against a small document tree and checks what they leave in
// the database, the caches, the storage folder and the history. The storage is started once for
// the class, and before each test the tree is loaded anew and an upload file is written. A test
// then builds a record, hands it to DocMgr and reads the outcome back. Stored rows and cached
// records are read by separate routes, so a change that reaches just one of them shows up as a
// mismatch.
const QString kUpload = QStringLiteral("storage/temp/upload.tmp");
// A fixed stamp lets the tests compare dates exactly. It goes into both the version date and the
// change date of a record.
const QString kStamp = QStringLiteral("20240401120000");

// -1
//  +- 1 Folder (rows 3) > 2 Doc (rows 3, versions 1, 2, 5) > 3 Holder (24) > 4 Attachment (8)
//  |                    > 5 Fresh (no versions)
//  +- 10 Links (rows 3) > 20 link to 2 (rows 3)
const QStringList kTree = {
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, rows, sum) "
    "VALUES (1, -1, 0, 'Folder', 0, 1, 0, 3, '')",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, rows, sum) "
    "VALUES (2, 1, 1, 'Doc', 0, 1, 0, 3, '1234.5')",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
    "VALUES (3, 2, 24, 'Holder', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
    "VALUES (4, 3, 8, 'Attachment', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, sum) "
    "VALUES (5, 1, 1, 'Fresh', 0, 1, 0, 'no number')",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, rows) "
    "VALUES (10, -1, 0, 'Links', 0, 1, 0, 3)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, rows) "
    "VALUES (20, 10, 10, 'Link', 0, 1, 0, 3)",
    "INSERT INTO doc_links VALUES (20, 2)",
    "INSERT INTO doc_versions (doc_id, version, author, date, comment, type, extension, sum, rows) "
    "VALUES (2, 1, 5, '20240101100000', 'first', 1, 'doc', '1', 1)",
    "INSERT INTO doc_versions (doc_id, version, author, date, comment, type, extension, sum, rows) "
    "VALUES (2, 2, 5, '20240102100000', 'second', 1, 'doc', '2', 2)",
    "INSERT INTO doc_versions (doc_id, version, author, date, comment, type, extension, sum, rows) "
    "VALUES (2, 5, 5, '20240105100000', 'fifth', 1, 'doc', '5', 3)",
};

// Builds the input for createVersion. The version number is not set here, because createVersion
// assigns it and the tests read it back from the same record. The values differ from those in
// kTree, so a stored 99.5 or xls can only have come from this record.
ExpandedDocInfo version(qint64 id, qint64 parent, int type, int rows)
{
    ExpandedDocInfo rec;
    rec.id = id;
    rec.parent_id = parent;
    rec.type = qint8(type);
    rec.rows = qint16(rows);
    rec.extension = "xls";
    rec.doc_sum = "99.5";
    rec.smeta_indicators = "1##2";
    rec.author = 7;
    rec.comment = "new";
    rec.version_date = kStamp;
    rec.date_changed = kStamp;
    // A test that needs another source file overwrites this path after the call.
    rec.path = kUpload;
    return rec;
}

// Flattens the cached history of a document to "user|type|params" strings, with the params joined
// by ##. Author 7 creating version 1 gives "7|1|1". The params are filled in last, so a percent
// sign in them is not taken for a placeholder.
QStringList history(qint64 docId)
{
    QStringList entries;
    for (const HistoryEntry& entry : HistoryCache::instance()->getHistory(docId))
        entries << QStringLiteral("%1|%2|%3").arg(entry.user_id).arg(entry.type).arg(entry.params.join("##"));
    return entries;
}

} // namespace

class TestDocMgrVersions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void firstVersion();
    void numberingContinuesAndRowsReachLinks();
    void attachmentVersionStampsItsHolder();
    void estimateColumns_data();
    void estimateColumns();
    void groupRunsOnlyWhenQueued();
    void fileOutsideTheTemporaryFolderChangesNothing();
    void failedWriteTakesTheVersionBack();
    void editVersionComment();
    void versionFilePaths();

private:
    const StorageSchemaTestDb& db() const { return m_storage.db(); }
    // Reads the table directly and not the cache, which is what lets a test see the two disagree
    // while a group is still waiting.
    int rowsIn(qint64 id) const
    {
        return db().value("SELECT rows FROM documents WHERE id = " + QString::number(id)).toInt();
    }

    CachedStorage m_storage;
};

void TestDocMgrVersions::initTestCase()
{
    QVERIFY(m_storage.start());
}

void TestDocMgrVersions::cleanupTestCase()
{
    m_storage.stop();
}

// Qt Test calls this before each test function and each data row, so no test depends on what an
// earlier one stored.
void TestDocMgrVersions::init()
{
    QVERIFY(m_storage.reset(kTree));
    QDir storage(zimPath::getPath(zimPath::StorageDir));
    // Version files left by an earlier test would spoil the checks that storage/2_6.ver does not
    // exist.
    for (const QString& name : storage.entryList({"*.ver"}, QDir::Files))
        QVERIFY(storage.remove(name));
    QVERIFY(QDir().mkpath(zimPath::getPath(zimPath::StorageTempDir)));
    // A successful createVersion takes the upload file away, so it has to be written again each
    // time.
    QVERIFY(writeFile(kUpload, "uploaded"));
}

// Document 5 has no versions, so numbering starts at 1 and the file becomes storage/5_1.ver.
void TestDocMgrVersions::firstVersion()
{
    ExpandedDocInfo rec = version(5, 1, 1, 4);
    QVERIFY(DocMgr::createVersion(rec, nullptr));
    QCOMPARE(rec.version, 1);
    QCOMPARE(readFile("storage/5_1.ver"), QByteArray("uploaded"));
    QVERIFY(!QFile::exists(kUpload));
    QCOMPARE(db().rows("SELECT version, author, date, comment, type, extension, sum, rows, parent_vers "
                       "FROM doc_versions WHERE doc_id = 5"),
             QStringList{"1|7|20240401120000|new|1|xls|99.5|4|0"});
    // The document row takes over the values of its new version: the sum 'no number' from kTree
    // gives way to 99.5.
    QCOMPARE(db().rows("SELECT sum, type, extension, rows, smeta_indicators, date_changed FROM documents WHERE id = 5"),
             QStringList{"99.5|1|xls|4|1##2|20240401120000"});
    // The first version's rows are added whole.
    QCOMPARE(rowsIn(1), 7);
    // Folder 1 starts with 3 rows and gains 4, and the cached record has to show the same 7 as the
    // table.
    QCOMPARE(CachedStorage::record(1).rows, qint16(7));
    QCOMPARE(CachedStorage::record(5).date_changed, kStamp);
    QCOMPARE(history(5), QStringList{"7|1|1"});
    QCOMPARE(db().rows("SELECT user_id, type, params FROM doc_history WHERE doc_id = 5"), QStringList{"7|1|1"});
}

// Versions 1, 2 and 5 are stored: the new one is 6, and its file replaces
// one of that name. Its rows delta reaches the folder above, the link and
// the link's folder.
void TestDocMgrVersions::numberingContinuesAndRowsReachLinks()
{
    QVERIFY(writeFile("storage/2_6.ver", "stale"));
    // The document had 3 rows and the new version has 5, so the change is 2 and each of 1, 10 and
    // 20 goes from 3 to 5. Adding the full 5 would give 8.
    ExpandedDocInfo rec = version(2, 1, 1, 5);
    QVERIFY(DocMgr::createVersion(rec, nullptr));
    // The number follows the highest stored one, not the count: three versions exist, yet the next
    // is 6 and the gap at 3 and 4 stays open.
    QCOMPARE(rec.version, 6);
    QCOMPARE(readFile("storage/2_6.ver"), QByteArray("uploaded"));
    QCOMPARE(DocVersionsCache::instance()->getLastVersionNumber(2), 6);
    QCOMPARE(db().value("SELECT max(version) FROM doc_versions WHERE doc_id = 2").toInt(), 6);
    for (qint64 id : {1, 10, 20}) {
        QCOMPARE(rowsIn(id), 5);
        QCOMPARE(CachedStorage::record(id).rows, qint16(5));
    }
    QCOMPARE(rowsIn(2), 5);
    QCOMPARE(history(2), QStringList{"7|1|6"});
}

// 4 is an attachment in holder 3 (kind 24) of document 2: the holder takes
// the change stamp, the document the history entry with the attachment's
// path.
void TestDocMgrVersions::attachmentVersionStampsItsHolder()
{
    ExpandedDocInfo rec = version(4, 3, 8, 0);
    QVERIFY(DocMgr::createVersion(rec, nullptr));
    QCOMPARE(db().value("SELECT date_changed FROM documents WHERE id = 3").toString(), kStamp);
    QCOMPARE(CachedStorage::record(3).date_changed, kStamp);
    // The attachment's own row keeps its empty change date, since the stamp went to the holder.
    QVERIFY(db().value("SELECT date_changed FROM documents WHERE id = 4").isNull());
    QCOMPARE(history(2), QStringList{"7|4|Folder/Doc/Holder/Attachment"});
    QVERIFY(history(4).isEmpty());
    QCOMPARE(readFile("storage/4_1.ver"), QByteArray("uploaded"));
}

// Each row gives a statement type, 0 meaning that no statement is attached, and the four columns
// expected, joined by a bar.
void TestDocMgrVersions::estimateColumns_data()
{
    QTest::addColumn<int>("rowType");
    QTest::addColumn<QString>("columns");
    QTest::newRow("no statement row") << 0 << "NULL|NULL|NULL|NULL";
    QTest::newRow("project") << 1 << "invest|basis|works|P-1";
    QTest::newRow("contract") << 3 << "invest|basis|works|C-3";
    // The estimate number is an empty string here, not NULL as in the row without a statement.
    QTest::newRow("text row") << 4 << "invest|basis|works|";
}

void TestDocMgrVersions::estimateColumns()
{
    QFETCH(int, rowType);
    QFETCH(QString, columns);
    ExpandedDocInfo rec = version(5, 1, 2, 0);
    if (rowType != 0) {
        rec.cumul_statement.reset(new CumulStatementInfo);
        rec.cumul_statement->type = rowType;
        rec.cumul_statement->name_invest = "invest";
        rec.cumul_statement->grounding = "basis";
        rec.cumul_statement->name_works = "works";
        // The three numbers differ so that the result shows which one was picked: type 1 stores
        // P-1, type 3 stores C-3, and N-2 is expected in no row.
        rec.cumul_statement->project_estimate_number = "P-1";
        rec.cumul_statement->norm_est_number = "N-2";
        rec.cumul_statement->contr_est_number = "C-3";
    }
    QVERIFY(DocMgr::createVersion(rec, nullptr));
    QCOMPARE(db().rows("SELECT num_invest, grounding, name_estimate, num_estimate FROM doc_versions WHERE doc_id = 5"),
             QStringList{columns});
}

// With a group, createVersion only collects its SQL and the caller decides when it runs. The
// caches and the history change at once, so until the group is queued they are ahead of the
// database.
void TestDocMgrVersions::groupRunsOnlyWhenQueued()
{
    auto* group = new SqlGroupCommand;
    ExpandedDocInfo rec = version(5, 1, 1, 4);
    QVERIFY(DocMgr::createVersion(rec, group));
    // Emptying the queue first proves that createVersion queued nothing by itself. Without this, a
    // command still waiting could pass for one that was not sent.
    drainSqlQueue();
    QCOMPARE(db().value("SELECT count(*) FROM doc_versions WHERE doc_id = 5").toInt(), 0);
    // The table still has the old 3 while the cache already counts 3 + 4 = 7.
    QCOMPARE(rowsIn(1), 3);
    QCOMPARE(CachedStorage::record(1).rows, qint16(7));
    QCOMPARE(DocVersionsCache::instance()->getLastVersionNumber(5), 1);
    QCOMPARE(history(5), QStringList{"7|1|1"});
    SQLCommandThread::addCommand(group);
    drainSqlQueue();
    QCOMPARE(db().value("SELECT count(*) FROM doc_versions WHERE doc_id = 5").toInt(), 1);
    QCOMPARE(rowsIn(1), 7);
}

void TestDocMgrVersions::fileOutsideTheTemporaryFolderChangesNothing()
{
    QVERIFY(writeFile("storage/elsewhere.tmp", "not ours"));
    // With 9 rows against the stored 3, a change that slipped through would show in the counts of
    // the document and its folder.
    ExpandedDocInfo rec = version(2, 1, 1, 9);
    rec.path = "storage/elsewhere.tmp";
    LogCapture log;
    QVERIFY(!DocMgr::createVersion(rec, nullptr));
    QVERIFY(!QFile::exists("storage/2_6.ver"));
    QCOMPARE(CachedStorage::record(2).rows, qint16(3));
    QCOMPARE(CachedStorage::record(1).rows, qint16(3));
    QCOMPARE(db().value("SELECT count(*) FROM doc_versions WHERE doc_id = 2").toInt(), 3);
    // The number was not used up.
    QCOMPARE(DocVersionsCache::instance()->getLastVersionNumber(2), 5);
    // The upload file from init is still in place, so the second attempt can succeed and gets 6,
    // the number the refused call would have had.
    ExpandedDocInfo next = version(2, 1, 1, 3);
    QVERIFY(DocMgr::createVersion(next, nullptr));
    QCOMPARE(next.version, 6);
}

void TestDocMgrVersions::failedWriteTakesTheVersionBack()
{
    // The trigger makes the history insert fail, so the other writes of the version have to be
    // undone with it.
    QVERIFY(db().exec("CREATE TRIGGER refuse BEFORE INSERT ON doc_history BEGIN SELECT RAISE(ABORT, 'no'); END"));
    ExpandedDocInfo rec = version(2, 1, 1, 5);
    LogCapture log;
    QVERIFY(!DocMgr::createVersion(rec, nullptr));
    // One transaction: nothing of it is stored, and the caches read again.
    QCOMPARE(db().value("SELECT count(*) FROM doc_versions WHERE doc_id = 2").toInt(), 3);
    QCOMPARE(rowsIn(1), 3);
    QCOMPARE(CachedStorage::record(1).rows, qint16(3));
    QCOMPARE(CachedStorage::record(2).rows, qint16(3));
    QCOMPARE(CachedStorage::record(2).doc_sum, QString("1234.5"));
    // The link is checked too, because the change in rows reaches it through the document it
    // points to.
    QCOMPARE(CachedStorage::record(20).rows, qint16(3));
    QCOMPARE(DocVersionsCache::instance()->getLastVersionNumber(2), 5);
    QVERIFY(history(2).isEmpty());
    QVERIFY(!QFile::exists("storage/2_6.ver"));
}

// Only version 2 may change. The history entry carries the version number, the old comment and the
// new one, under the author given in the record.
void TestDocMgrVersions::editVersionComment()
{
    DocVersionInfo rec;
    rec.version = 2;
    rec.comment = "исправлено";
    rec.author = 9;
    QVERIFY(DocMgr::editVersionComment(2, rec, nullptr));
    QCOMPARE(db().rows("SELECT version, comment FROM doc_versions WHERE doc_id = 2 ORDER BY version"),
             (QStringList{"1|first", "2|исправлено", "5|fifth"}));
    QCOMPARE(DocVersionsCache::instance()->getVersion(2, 2).comment, QString("исправлено"));
    // The stamp is set during the call and cannot be known beforehand, so the test checks its
    // length of 14 characters and that the cache holds the same value.
    const QString stamp = db().value("SELECT date_changed FROM documents WHERE id = 2").toString();
    QCOMPARE(stamp.size(), 14);
    QCOMPARE(CachedStorage::record(2).date_changed, stamp);
    QCOMPARE(history(2), QStringList{"9|18|2##0##second##исправлено"});
}

void TestDocMgrVersions::versionFilePaths()
{
    // The paths come from the stored version numbers: init has removed the version files, and the
    // three paths are still listed. The extra parentheses keep the macro from splitting the list
    // at its commas.
    QCOMPARE(DocMgr::getVersionFilePaths(2),
             (QStringList{"./storage/2_1.ver", "./storage/2_2.ver", "./storage/2_5.ver"}));
    QVERIFY(DocMgr::getVersionFilePaths(5).isEmpty());
}

// The guiless main runs the tests without a window system. The moc file is included because the
// class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDocMgrVersions)
#include "tst_docmgrversions.moc"
