// The upload and download checks of the document manager over a storage
// database made by our schema: who may upload for which kind, which version
// file a download gets and why it is refused, and the sum of a document.
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "DocMgr/docmgr.h"
#include "records/sessionuserinfo.h"

#include "rightsmasks.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"
#include "testfiles.h"

#include <QDir>
#include <QtTest>

using namespace StorageDocRows;

namespace {

// Sets the id and the rights mask and leaves the other fields at their defaults. The numbers in
// rights are the right numbers the tables below refer to; without them the user has no rights at
// all.
SessionUserInfo user(qint64 id, const QList<int>& rights = {})
{
    SessionUserInfo record;
    record.id = id;
    record.rightsMask = RightsMaskTest::maskWith(rights);
    return record;
}

// Stored as the password of document 303 and also passed in by the tests, because access is
// checked against the digest and not the clear text.
QString digest()
{
    return StorageUserRows::md5(QStringLiteral("pw"));
}

} // namespace

// The database and the caches are set up once for the whole class. The test functions store
// nothing in the database themselves, so they share this state and a new row in a table has to fit
// the users and documents described below.
class tst_DocMgrAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void canUpload_data();
    void canUpload();
    void getVersionFile_data();
    void getVersionFile();
    void readAccessKeepsThePassword();
    void docSum();

private:
    StorageDbFile m_file;
};

// Users: company 1 > group 2 > 3, 4, 5; company 1 > group 6 > 7, 8, 9.
// 301 estimate: checker 4, responsible 8; 3 reads, 4 writes.
// 302 estimate checked by group 2. 303 document with a password, versions
// 1 to 4, files for 1 and 4; 3 reads. 304 kept under 301 (kind 8). 305
// document only 4 reads. 310 conclusion on 301 by 7. Messages: 1 on 301
// from 7 to 3 with file 401; 2 on 305 from 3 to 4 with file 402.
void tst_DocMgrAccess::initTestCase()
{
    using StorageUserRows::addEntry;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    // Provides company 1 and group 2, which the entries added next hang under.
    QVERIFY(StorageUserRows::replaceWithAcmeTeam(db));
    QVERIFY(addEntry(db, 6, 1, StorageUserRows::Group, "Other"));
    // Pairs of user id and group id. Naming the type in the first pair is enough for the remaining
    // braces.
    for (auto [id, group] : {std::pair<int, int>{3, 2}, {4, 2}, {5, 2}, {7, 6}, {8, 6}, {9, 6}})
        QVERIFY(addEntry(db, id, group, StorageUserRows::User, QStringLiteral("user%1").arg(id)));

    const QVariantMap own{{"parent_perm", 0}};
    QVERIFY(addDocument(db, 301, -1, Estimate, "d301",
                        {{"parent_perm", 0}, {"checker_id", 4}, {"responsible_id", 8}, {"sum", "12.50"}}));
    QVERIFY(addDocument(db, 302, -1, Estimate, "d302", {{"parent_perm", 0}, {"checker_id", 2}}));
    QVERIFY(addDocument(db, 303, -1, Document, "d303", {{"parent_perm", 0}, {"password", digest()}}));
    QVERIFY(addDocument(db, 304, 301, BareFolder, "d304"));
    QVERIFY(addDocument(db, 305, -1, Document, "d305", own));
    QVERIFY(addDocument(db, 310, 301, Conclusion, "c310", {{"owner", 7}}));
    // The id_vid of a message file equals the id of its message: 1 for file 401 and 2 for file
    // 402, in line with the doc_message_files rows below.
    QVERIFY(addDocument(db, 401, 301, MessageFile, "f401", {{"id_vid", 1}}));
    QVERIFY(addDocument(db, 402, 305, MessageFile, "f402", {{"id_vid", 2}}));
    QVERIFY(db.execAll({"INSERT INTO doc_delivery VALUES (310, '')",
                        "INSERT INTO doc_messages VALUES (1, 301, '20240101000000', 7, 3, 'a')",
                        "INSERT INTO doc_messages VALUES (2, 305, '20240101000000', 3, 4, 'b')",
                        "INSERT INTO doc_message_files VALUES (1, 401)",
                        "INSERT INTO doc_message_files VALUES (2, 402)"}));
    // The last argument is the access level: 1 lets a user read, 3 lets him read and write.
    QVERIFY(addPermission(db, 301, 3, 1) && addPermission(db, 301, 4, 3) && addPermission(db, 303, 3, 1)
            && addPermission(db, 305, 4, 1));
    // Document 303 gets four version rows but files just for 1 and 4. Versions 2 and 3 are thus
    // known to the database without a file on disk.
    for (int version = 1; version <= 4; ++version)
        QVERIFY(db.exec(QStringLiteral("INSERT INTO doc_versions (doc_id, version) VALUES (303, %1)").arg(version)));
    QVERIFY(db.execAll({"INSERT INTO doc_versions (doc_id, version) VALUES (304, 1)",
                        "INSERT INTO doc_versions (doc_id, version) VALUES (310, 1)"}));
    // The path is relative to the working directory, matching the "./storage/" that
    // getVersionFile() returns. Files are named by document id and version, as in 303_4.ver.
    QVERIFY(QDir().mkpath("storage"));
    for (const char* name : {"303_1.ver", "303_4.ver", "304_1.ver", "310_1.ver"})
        QVERIFY(writeFile(QStringLiteral("storage/") + name, "x"));

    // The caches are filled from the database, so this comes after the last insert. A row added
    // further down would be absent from them.
    QVERIFY(UsersCache::instance()->init(db.db()));
    QVERIFY(StatusesCache::instance()->init(db.db()));
    QVERIFY(DocumentsCache::instance()->init(db.db()));
    QVERIFY(PermissionsMgr::instance()->init(db.db()));
}

void tst_DocMgrAccess::cleanupTestCase()
{
    m_file.remove();
}

// For a conclusion (kind 11) docId is the document it is written on; for a message file (kind 19)
// it is the file's own id. The qint64 casts are needed because Qt Test requires a value to have
// exactly the type of its column.
void tst_DocMgrAccess::canUpload_data()
{
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("userId");
    QTest::addColumn<QList<int>>("rights");
    QTest::addColumn<bool>("allowed");
    const QList<int> none;
    // Right 0 is enough by itself: user 5 has no permission row for document 302.
    QTest::newRow("administrator") << qint64(302) << 2 << qint64(5) << QList<int>{0} << true;
    QTest::newRow("read only") << qint64(301) << 2 << qint64(3) << none << false;
    QTest::newRow("read and write") << qint64(301) << 2 << qint64(4) << none << true;
    QTest::newRow("uncached document") << qint64(999) << 2 << qint64(4) << none << false;
    // User 3 can't read document 305 but sent message 2, which file 402 belongs to. In the next
    // row he didn't send message 1 but may read its document 301. User 5 has neither claim.
    QTest::newRow("message file: its sender") << qint64(402) << 19 << qint64(3) << none << true;
    QTest::newRow("message file: readable document") << qint64(401) << 19 << qint64(3) << none << true;
    QTest::newRow("message file: neither") << qint64(402) << 19 << qint64(5) << none << false;
    QTest::newRow("message file: no message") << qint64(499) << 19 << qint64(3) << none << false;
    // Right 15 works without any tie to the checker. The rows that follow need one: the checker in
    // person needs 16, a member of his group needs 12 together with 17.
    QTest::newRow("conclusion: right 15") << qint64(301) << 11 << qint64(5) << QList<int>{15} << true;
    QTest::newRow("conclusion: the checker with 16") << qint64(301) << 11 << qint64(4) << QList<int>{16} << true;
    QTest::newRow("conclusion: the checker alone") << qint64(301) << 11 << qint64(4) << none << false;
    QTest::newRow("conclusion: checker's group, 12 and 17") << qint64(301) << 11 << qint64(5) << QList<int>{12, 17}
                                                            << true;
    QTest::newRow("conclusion: checker's group, 12 only") << qint64(301) << 11 << qint64(5) << QList<int>{12}
                                                          << false;
    // Same rights as the accepted user 5, but user 7 belongs to group 6 while checker 4 is in
    // group 2.
    QTest::newRow("conclusion: other group") << qint64(301) << 11 << qint64(7) << QList<int>{12, 17} << false;
    // Here the checker is group 2 itself, not a user, and belonging to that group counts just as
    // sharing the checker's group does.
    QTest::newRow("conclusion: checker group, 12 and 17") << qint64(302) << 11 << qint64(5) << QList<int>{12, 17}
                                                          << true;
    QTest::newRow("conclusion: checker group, 12 only") << qint64(302) << 11 << qint64(5) << QList<int>{12} << false;
    QTest::newRow("conclusion: checker group, other group") << qint64(302) << 11 << qint64(7) << QList<int>{12, 17}
                                                            << false;
    // Without a checker on document 303, the rights 12, 16 and 17 have nobody to relate to, even
    // with read access.
    QTest::newRow("conclusion: no checker") << qint64(303) << 11 << qint64(3) << QList<int>{12, 16, 17} << false;
}

void tst_DocMgrAccess::canUpload()
{
    QFETCH(qint64, docId);
    QFETCH(int, kind);
    QFETCH(qint64, userId);
    QFETCH(QList<int>, rights);
    QFETCH(bool, allowed);
    QCOMPARE(DocMgr::canUpload(docId, kind, user(userId, rights)), allowed);
}

// Column result holds 0 for a file found, -1 for a wrong password, -2 for a missing file and -3
// for denied access. Column resolved is the version after the call: asking for 0 turns into the
// last version once access is granted, and a refusal leaves the number as passed.
void tst_DocMgrAccess::getVersionFile_data()
{
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<qint64>("userId");
    QTest::addColumn<QList<int>>("rights");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("conclusion");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("resolved");
    const QList<int> none;
    const QString pw = digest();
    QTest::newRow("version 0 is the last") << qint64(303) << qint64(3) << none << 0 << pw << false << 0 << 4;
    QTest::newRow("a version asked for") << qint64(303) << qint64(3) << none << 1 << pw << false << 0 << 1;
    // Version 2 has a database row but no file, version 9 has neither. Both give -2 and keep the
    // number asked for.
    QTest::newRow("file missing") << qint64(303) << qint64(3) << none << 2 << pw << false << -2 << 2;
    QTest::newRow("beyond the last") << qint64(303) << qint64(3) << none << 9 << pw << false << -2 << 9;
    QTest::newRow("password missing") << qint64(303) << qint64(3) << none << 0 << QString() << false << -1 << 0;
    // User 3 may read the document, yet the clear text is refused just like an empty password; the
    // digest is expected.
    QTest::newRow("password in clear") << qint64(303) << qint64(3) << none << 0 << "pw" << false << -1 << 0;
    QTest::newRow("no read access") << qint64(305) << qint64(3) << none << 0 << QString() << false << -3 << 0;
    // User 3 has no permission row for 304 but may read its parent 301, which is enough. Version 0
    // becomes 1.
    QTest::newRow("kind 8: its parent decides") << qint64(304) << qint64(3) << none << 0 << QString() << false << 0
                                                << 1;
    QTest::newRow("uncached, no administrator") << qint64(999) << qint64(3) << none << 0 << QString() << false << -3
                                                << 0;
    // An administrator gets past the access check even for an unknown document. With no version to
    // pick, the number stays 0 and the result is a missing file.
    QTest::newRow("uncached, administrator") << qint64(999) << qint64(3) << QList<int>{0} << 0 << QString() << false
                                             << -2 << 0;
    QTest::newRow("conclusion: its author") << qint64(310) << qint64(7) << none << 0 << QString() << true << 0 << 1;
    // User 9 shares group 6 with both the author 7 and the responsible 8. The right he holds
    // therefore decides which tie is tested: 20 or 17 for the author's group, 19 for that of the
    // responsible.
    QTest::newRow("conclusion: author's group with 20") << qint64(310) << qint64(9) << QList<int>{20} << 1
                                                        << QString() << true << 0 << 1;
    QTest::newRow("conclusion: author's group with 17") << qint64(310) << qint64(9) << QList<int>{17} << 1
                                                        << QString() << true << 0 << 1;
    QTest::newRow("conclusion: author's group alone") << qint64(310) << qint64(9) << none << 1 << QString() << true
                                                      << -3 << 1;
    // Checker 4 and responsible 8 are set on document 301, the parent of conclusion 310, and not
    // on the conclusion itself.
    QTest::newRow("conclusion: the checker with 16") << qint64(310) << qint64(4) << QList<int>{16} << 1 << QString()
                                                     << true << 0 << 1;
    QTest::newRow("conclusion: the responsible with 18") << qint64(310) << qint64(8) << QList<int>{18} << 1
                                                         << QString() << true << 0 << 1;
    QTest::newRow("conclusion: responsible's group with 19") << qint64(310) << qint64(9) << QList<int>{19} << 1
                                                             << QString() << true << 0 << 1;
    QTest::newRow("conclusion: right 21") << qint64(310) << qint64(5) << QList<int>{21} << 1 << QString() << true
                                          << 0 << 1;
    // User 5 is in the group of checker 4, but the rights 16 to 20 help just with their own tie:
    // 16 the checker in person, 18 the responsible, 17 and 20 the author's group, 19 the
    // responsible's group. Right 21 in the row above needs none.
    QTest::newRow("conclusion: others") << qint64(310) << qint64(5) << QList<int>{16, 17, 18, 19, 20} << 1
                                        << QString() << true << -3 << 1;
    // Without the conclusion flag even the author is refused, as the rules for conclusions aren't
    // applied.
    QTest::newRow("conclusion asked the plain way") << qint64(310) << qint64(7) << none << 1 << QString() << false
                                                    << -3 << 1;
    // The flag gives no way around the ordinary checks for other kinds: document 305 still needs a
    // read permission despite right 21, and 303 still needs its password.
    QTest::newRow("conclusion flag, no conclusion: permissions") << qint64(305) << qint64(3) << QList<int>{21} << 0
                                                                 << QString() << true << -3 << 0;
    QTest::newRow("conclusion flag, no conclusion: password") << qint64(303) << qint64(3) << none << 0 << QString()
                                                              << true << -1 << 0;
}

void tst_DocMgrAccess::getVersionFile()
{
    QFETCH(qint64, docId);
    QFETCH(qint64, userId);
    QFETCH(QList<int>, rights);
    QFETCH(int, version);
    QFETCH(QString, password);
    QFETCH(bool, conclusion);
    QFETCH(int, result);
    QFETCH(int, resolved);
    QString path;
    // Both version and path are changed by the call, so they are local variables here and are
    // checked afterwards.
    QCOMPARE(DocMgr::getVersionFile(docId, user(userId, rights), version, password, path, conclusion), result);
    QCOMPARE(version, resolved);
    // A missing file still yields the path where it was looked for, such as ./storage/303_2.ver.
    // For refused access the path is left unchecked.
    if (result == DocMgr::VersionFileFound || result == DocMgr::VersionFileMissing)
        QCOMPARE(path, QStringLiteral("./storage/%1_%2.ver").arg(docId).arg(resolved));
}

// Checks access without asking for a version or a file. The right digest doesn't help user 5, who
// lacks the permission, and the author of conclusion 310 gets in with no password.
void tst_DocMgrAccess::readAccessKeepsThePassword()
{
    QCOMPARE(DocMgr::checkReadAccess(303, user(3), digest(), false), int(DocMgr::VersionFileFound));
    QCOMPARE(DocMgr::checkReadAccess(303, user(3), QString(), false), int(DocMgr::WrongDocPassword));
    QCOMPARE(DocMgr::checkReadAccess(303, user(3), QStringLiteral("pw"), false), int(DocMgr::WrongDocPassword));
    QCOMPARE(DocMgr::checkReadAccess(303, user(5), digest(), false), int(DocMgr::DocAccessDenied));
    QCOMPARE(DocMgr::checkReadAccess(310, user(7), QString(), true), int(DocMgr::VersionFileFound));
}

// The stored text "12.50" comes back as the number 12.5. A document without a sum and an uncached
// one both give 0, so a caller can't tell these two apart by the result.
void tst_DocMgrAccess::docSum()
{
    QCOMPARE(DocMgr::getDocSum(301), 12.5);
    QCOMPARE(DocMgr::getDocSum(303), 0.0);
    QCOMPARE(DocMgr::getDocSum(999), 0.0);
}

QTEST_GUILESS_MAIN(tst_DocMgrAccess)
#include "tst_docmgraccess.moc"
