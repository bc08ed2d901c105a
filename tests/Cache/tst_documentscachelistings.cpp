// Folder listings of the documents cache for one user, plain and virtual,
// the records completed for an answer, and the link, attachment and
// subscriber lists of the document-info answer.
#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/schemascache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "records/sessionuserinfo.h"
#include "registry.h"
#include "serversettings.h"

#include "logcapture.h"
#include "recordids.h"
#include "rightsmasks.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"

#include <QtTest>

#include <algorithm>

using namespace StorageDocRows;

using RightsMaskTest::session;

namespace {

// Users of the fixture: a plain user, a user of cumulative statements, an
// administrator, one who may not see history, one who sends to check, one
// without a login, a checker for the group.
const qint64 Plain = 3;
const qint64 StatementUser = 4;
const qint64 Admin = 5;
const qint64 HistoryHidden = 7;
const qint64 Sender = 8;
const qint64 NoLogin = 9;
const qint64 GroupChecker = 10;

// The client id decides whether DVK checkings count as waiting: with ClientDvk the plain user's
// waiting folder holds 103 and 201 besides 301 and 308, with ClientOther just the last two.
const int ClientDvk = 1;
const int ClientOther = 0;

// One instance serves the whole run. initTestCase fills it once, and what a test changes in it
// stays for the tests that follow.
DocumentsCache* cache()
{
    return DocumentsCache::instance();
}

// Keeps the order of the records, so that entry i here belongs to entry i of idsOf and pathsOf.
QList<int> accessesOf(const QList<DocInfo>& records)
{
    QList<int> accesses;
    for (const DocInfo& record : records)
        accesses << record.access;
    return accesses;
}

QStringList pathsOf(const QList<DocInfo>& records)
{
    QStringList paths;
    for (const DocInfo& record : records)
        paths << record.path;
    return paths;
}

// Returns a pointer into the given list, or null when the id is absent. The pointer holds while
// that list lives and is not modified, so attrTexts completes the records first and looks them up
// afterwards.
const DocInfo* find(const QList<DocInfo>& records, qint64 id)
{
    const auto it = std::find_if(records.cbegin(), records.cend(), [id](const DocInfo& r) { return r.id == id; });
    return it == records.cend() ? nullptr : &*it;
}

} // namespace

class TestDocumentsCacheListings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slots in the order of their declaration, and folderContents once for each
    // row of its _data slot. longFolderListedWhole, which leaves thousands of documents in the
    // shared cache, comes last.
    void initTestCase();
    void cleanupTestCase();

    void folderContents_data();
    void folderContents();
    void conclusionsToReconcile();
    void linksCarryTheirSource();
    void foldersAndStatements();
    void estimatesForAStatement();
    void attrTexts();
    void docLinksInfo();
    void childrenInfo();
    void subscribers();
    void longFolderListedWhole();

private:
    // Filled by initTestCase and removed by cleanupTestCase. The test functions themselves go to
    // the caches and not to the file.
    StorageDbFile m_file;
};

// -1
//  +- 100 Проекты (everybody reads)
//  |    101 Смета (2), 102 Ведомость (35), 103 Readable, 104 Closed (nobody),
//  |    105 Вложения (8), 106 Hidden (29), 107 Ссылка -> 201, 108 Битая -> 999,
//  |    110 Sub (0)
//  +- 200 Источники > 201 Source (conclusions 400, 401; stale link 109)
//  +- 300 Сметы > 301 ... 306 estimates, 307 folder, 308 document
//  +- 310 Вторая (35)
void TestDocumentsCacheListings::initTestCase()
{
    using StorageUserRows::addEntry;
    using StorageUserRows::addUserRole;
    using RightsMaskTest::maskWith;
    // The tables are filled and committed before the caches are initialised, because the records
    // under test reach them through init(). A failed QVERIFY returns from here, and Qt Test then
    // runs none of the test functions.
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(ServerSettings::setClientId(ClientDvk));
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(db.exec("BEGIN"));

    QVERIFY(StorageUserRows::replaceWithAcmeTeam(db));
    QVERIFY(addEntry(db, Plain, 2, StorageUserRows::User, "ivanov"));
    QVERIFY(addEntry(db, StatementUser, 2, StorageUserRows::User, "petrov", {{"fio", "Петров П."}}));
    QVERIFY(addEntry(db, Admin, 2, StorageUserRows::User, "admin"));
    QVERIFY(addEntry(db, HistoryHidden, 2, StorageUserRows::User, "hider"));
    QVERIFY(addEntry(db, Sender, 2, StorageUserRows::User, "sender"));
    // The empty login is the point of this entry: subscribers() expects such a user to be dropped
    // from the list although he has a subscription row.
    QVERIFY(addEntry(db, NoLogin, 2, StorageUserRows::User, ""));
    QVERIFY(addEntry(db, GroupChecker, 2, StorageUserRows::User, "checker"));
    // Rights reach the cache in two ways. A listing gets those of the asking user from session(),
    // while the rights of other people, such as the author of a version or a subscriber, come from
    // these roles. A test that changes one side does not change the other.
    QVERIFY(db.execAll({"DELETE FROM roles", "DELETE FROM user_roles",
                        QString("INSERT INTO roles VALUES (2, 'statements', '%1')").arg(maskWith({63})),
                        QString("INSERT INTO roles VALUES (3, 'admins', '%1')").arg(maskWith({0})),
                        QString("INSERT INTO roles VALUES (4, 'no history', '%1')").arg(maskWith({24})),
                        QString("INSERT INTO roles VALUES (5, 'senders', '%1')").arg(maskWith({6})),
                        QString("INSERT INTO roles VALUES (6, 'group checkers', '%1')").arg(maskWith({12}))}));
    QVERIFY(addUserRole(db, StatementUser, 2));
    QVERIFY(addUserRole(db, Admin, 3));
    QVERIFY(addUserRole(db, HistoryHidden, 4));
    QVERIFY(addUserRole(db, Sender, 5));
    QVERIFY(addUserRole(db, GroupChecker, 6));

    // Each entry is id, parent, type and name. These documents need no further columns; those that
    // do are added one by one below.
    const QList<std::tuple<qint64, qint64, int, QString>> rows{
        {101, 100, Estimate, "Смета"}, {102, 100, Statement, "Ведомость"}, {105, 100, BareFolder, "Вложения"},
        {106, 100, 29, "Hidden"},      {107, 100, Link, "Ссылка"},        {108, 100, Link, "Битая"},
        {110, 100, Folder, "Sub"},     {200, -1, Folder, "Источники"},   {201, 200, Document, "Source"},
        {300, -1, Folder, "Сметы"},    {304, 300, Estimate, "Без версий"}, {307, 300, Folder, "Папка"},
        {308, 300, Document, "Документ"}, {310, -1, Statement, "Вторая"}};
    for (const auto& [id, parent, type, name] : rows)
        QVERIFY(addDocument(db, id, parent, type, name));
    // With parent_perm 0 the folder stands on its own permission row, Read for -1, and its
    // children take it over: 101 is listed with access 1. Folders 200 and 300 have no row of their
    // own, and the plain user gets 7 there.
    QVERIFY(addDocument(db, 100, -1, Folder, "Проекты", {{"parent_perm", 0}}));
    // The status date of the year 2000 lets attrTexts find 103 long in its status, and the owner
    // gives childrenInfo a login to check.
    QVERIFY(addDocument(db, 103, 100, Document, "Readable", {{"owner", Sender}, {"desc", "описание"}, {"status_date", "20000101"}}));
    QVERIFY(addDocument(db, 104, 100, Document, "Closed", {{"parent_perm", 0}}));
    QVERIFY(addPermission(db, 100, -1, PermissionsMgr::Read));
    QVERIFY(addPermission(db, 104, -1, 0));
    // Three kinds of link: 107 leads to a document, 108 to the missing 999, and 109 leads to 201
    // but is itself no document, which docLinksInfo expects to be logged and skipped.
    QVERIFY(db.execAll({"UPDATE documents SET owner = 8 WHERE id = 107",
                        "INSERT INTO doc_links VALUES (107, 201)", "INSERT INTO doc_links VALUES (108, 999)",
                        "INSERT INTO doc_links VALUES (109, 201)"}));

    // Estimates for a statement: 301 may join; 302 is joined already, 303's
    // last version has no grounding, 304 has no version, 305's author may not
    // work with statements, 306's numbers are used by a statement row.
    QVERIFY(addDocument(db, 301, 300, Estimate, "Годная"));
    QVERIFY(addDocument(db, 302, 300, Estimate, "Подключена", {{"cumul_statement_id", 310}}));
    QVERIFY(addDocument(db, 303, 300, Estimate, "Без основания"));
    QVERIFY(addDocument(db, 305, 300, Estimate, "Чужая"));
    QVERIFY(addDocument(db, 306, 300, Estimate, "Занята"));
    // The arguments are document, version, author, grounding and estimate number, in this order.
    const QString version("INSERT INTO doc_versions (doc_id, version, author, date, grounding, num_estimate) "
                          "VALUES (%1, %2, %3, '20240301120000', '%4', '%5')");
    // Document 303 has a grounding in version 1 and none in version 2, so it would pass if the
    // first version were read. Statement row 1 repeats N6 and G6 of document 306. Row 2 has main
    // column 1 and row 1 has main column 2, hence the order 2, 1 expected in attrTexts.
    QVERIFY(db.execAll({version.arg(301).arg(1).arg(StatementUser).arg("G1", "N1"),
                        version.arg(302).arg(1).arg(StatementUser).arg("G2", "N2"),
                        version.arg(303).arg(1).arg(StatementUser).arg("G3", "N3"),
                        version.arg(303).arg(2).arg(StatementUser).arg("", "N3"),
                        version.arg(305).arg(1).arg(Plain).arg("G5", "N5"),
                        version.arg(306).arg(1).arg(StatementUser).arg("G6", "N6"),
                        "INSERT INTO cumulative_statements (id, smet_id, doc_id, type, type_version, is_show, "
                        "prj_est_number, obosn, col_number_main) VALUES (1, 310, 306, 1, 0, 1, 'N6', 'G6', 2)",
                        "INSERT INTO cumulative_statements (id, smet_id, doc_id, type, type_version, is_show, "
                        "col_number_main) VALUES (2, 310, 0, 4, 0, 1, 1)"}));

    // Conclusions on 201: 400 waits for the plain user, 401 was agreed by
    // him, 402 waits but is gone.
    QVERIFY(addDocument(db, 400, 201, Conclusion, "Заключение", {{"owner", StatementUser}, {"extension", "docx"}}));
    QVERIFY(addDocument(db, 401, 201, Conclusion, "Другое"));
    // The result is 0 while the answer is awaited, 1 for agreed and 2 for refused; a row with 0
    // puts the conclusion into the user's ToReconcile folder.
    const QString answer("INSERT INTO doc_reconcilement (doc_id, user_id, result, comment, date) "
                         "VALUES (%1, %2, %3, '', '20240301')");
    // No document 402 is added anywhere, so its waiting answer has nothing to show and must end in
    // the log instead of the listing.
    QVERIFY(db.execAll({"INSERT INTO doc_delivery VALUES (400, 'a@x')", "INSERT INTO doc_delivery VALUES (401, '')",
                        answer.arg(400).arg(Plain).arg(0), answer.arg(400).arg(StatementUser).arg(2),
                        answer.arg(401).arg(Plain).arg(1), answer.arg(402).arg(Plain).arg(0)}));

    // The agreement row for 999 has no document and must vanish from the ToAgree folder. Among the
    // DVK rows user 3 stands in the first user column for 103 and in the second for 201, and both
    // are listed for him. Row 104 ends in 0 and row 110 names users 4 and 5, and neither is
    // listed.
    QVERIFY(db.execAll({"INSERT INTO doc_agree_check (doc_id, user_id) VALUES (103, 3)",
                        "INSERT INTO doc_agree_check (doc_id, user_id) VALUES (201, 3)",
                        "INSERT INTO doc_agree_check (doc_id, user_id) VALUES (999, 3)",
                        "INSERT INTO doc_dvk_checking VALUES (103, 3, 4, 1)",
                        "INSERT INTO doc_dvk_checking VALUES (104, 4, 3, 0)",
                        "INSERT INTO doc_dvk_checking VALUES (201, 4, 3, 1)",
                        "INSERT INTO doc_dvk_checking VALUES (110, 4, 5, 1)"}));

    // The values 3 and 7 are different on purpose of the check in subscribers(): mask_subscribe
    // and mask_types_changes cannot be swapped unnoticed.
    const QString subscription("INSERT INTO subscribe (id_doc, id_user, mask_subscribe, auto_subscribe, "
                               "mask_types_changes) VALUES (201, %1, 3, 0, 7)");
    // The cast on 99 is needed: the other elements are qint64, and the type of a braced list in a
    // range-based for cannot be deduced from mixed types. User 99 has no entry in the users.
    for (qint64 user : {Plain, Admin, HistoryHidden, Sender, NoLogin, qint64(99)})
        QVERIFY(db.exec(subscription.arg(user)));

    // The first param, 5, is the default value that attrTexts expects for document 103 once its
    // own values are removed.
    QVERIFY(db.exec("INSERT INTO doc_attributes (id, name, type, doc_types, params) VALUES (1, 'a', 2, '1;', '5')"));

    // Waiting in a status: 308 for the plain user's check, 301 for him as the
    // responsible person, 303 for the check of another member of his group.
    const QString status("INSERT INTO statuses (id, name, receiver, abilities, type, id_schema) "
                         "VALUES (%1, 's%1', %2, 0, 1, 0)");
    // Status 50 has receiver 2 and waits for the checker, status 51 has receiver 1 and waits for
    // the responsible person. The checkers of 308 and 303 are users 3 and 4, both of group 2, so
    // the group checker finds both documents while user 3 finds 308 alone.
    QVERIFY(db.execAll({status.arg(50).arg(2), status.arg(51).arg(1),
                        "UPDATE documents SET status = 50, checker_id = 3 WHERE id = 308",
                        "UPDATE documents SET status = 51, responsible_id = 3 WHERE id = 301",
                        "UPDATE documents SET status = 50, checker_id = 4 WHERE id = 303"}));
    QVERIFY(db.exec("COMMIT"));
    // The elements of a braced list are evaluated from left to right, so the caches are filled in
    // the order written, users first. Each init() has run before the first result is checked.
    for (bool filled : {UsersCache::instance()->init(db.db()), StatusesCache::instance()->init(db.db()),
                        SchemasCache::instance()->init(db.db()), PermissionsMgr::instance()->init(db.db()),
                        cache()->init(db.db()), DocAttrsCache::instance()->init(db.db())})
        QVERIFY(filled);
}

void TestDocumentsCacheListings::cleanupTestCase()
{
    m_file.remove();
}

void TestDocumentsCacheListings::folderContents_data()
{
    // The values streamed into a row must have exactly the type of their column, in the order of
    // the columns. That is why the folder is written as qint64(100): a bare 100 would be an int.
    QTest::addColumn<qint64>("folder");
    QTest::addColumn<qint64>("userId");
    QTest::addColumn<QList<int>>("rights");
    QTest::addColumn<int>("clientId");
    QTest::addColumn<QList<qint64>>("ids");
    QTest::addColumn<QList<int>>("accesses");
    QTest::addColumn<QStringList>("paths");

    // An ordinary folder listing leaves the path of each record empty, so the expected list is as
    // many empty strings as there are ids.
    auto noPaths = [](int count) {
        QStringList paths;
        while (paths.size() < count)
            paths << QString();
        return paths;
    };
    // A bare folder is listed with read and write, without a check; no
    // access and kind 29 are left out; a statement needs right 63.
    QTest::newRow("folder, plain user") << qint64(100) << Plain << QList<int>{} << ClientOther
                                        << QList<qint64>{101, 103, 105, 107, 108, 110}
                                        << QList<int>{1, 1, 3, 1, 1, 1} << noPaths(6);
    QTest::newRow("folder, statements user") << qint64(100) << StatementUser << QList<int>{63} << ClientOther
                                             << QList<qint64>{101, 102, 103, 105, 107, 108, 110}
                                             << QList<int>{1, 1, 1, 3, 1, 1, 1} << noPaths(7);
    // Right 0 opens the closed 104 and raises the masks to 7, but it does not stand in for right
    // 63: statement 102 is still missing. The bare folder 105 keeps its fixed 3.
    QTest::newRow("folder, administrator") << qint64(100) << Admin << QList<int>{0} << ClientOther
                                           << QList<qint64>{101, 103, 104, 105, 107, 108, 110}
                                           << QList<int>{7, 7, 7, 3, 7, 7, 7} << noPaths(7);
    // Statement 310 also lies at the top and is left out, as this session lacks right 63.
    QTest::newRow("top of the tree") << qint64(-1) << Plain << QList<int>{} << ClientOther
                                     << QList<qint64>{100, 200, 300} << QList<int>{1, 7, 7} << noPaths(3);
    QTest::newRow("unknown folder") << qint64(999) << Plain << QList<int>{} << ClientOther << QList<qint64>{}
                                    << QList<int>{} << QStringList{};
    // The virtual folders gather documents from the whole tree, so here the path is filled in. It
    // ends with the document's own name.
    QTest::newRow("agreements, with paths, whatever the access")
        << qint64(DocumentsCache::ToAgree) << Plain << QList<int>{} << ClientOther << QList<qint64>{103, 201}
        << QList<int>{1, 7} << QStringList{"Проекты/Readable", "Источники/Source"};
    // The path of 310 is its bare name because it lies at the top of the tree.
    QTest::newRow("every statement, whatever the rights")
        << qint64(DocumentsCache::AllStatements) << Plain << QList<int>{} << ClientOther << QList<qint64>{102, 310}
        << QList<int>{1, 7} << QStringList{"Проекты/Ведомость", "Вторая"};
    QTest::newRow("waiting, in a status and in DVK checkings the user sends or receives")
        << qint64(DocumentsCache::WaitingForUser) << Plain << QList<int>{} << ClientDvk
        << QList<qint64>{103, 201, 301, 308} << QList<int>{1, 7, 7, 7}
        << QStringList{"Проекты/Readable", "Источники/Source", "Сметы/Годная", "Сметы/Документ"};
    QTest::newRow("waiting, no DVK for another client")
        << qint64(DocumentsCache::WaitingForUser) << Plain << QList<int>{} << ClientOther << QList<qint64>{301, 308}
        << QList<int>{7, 7} << QStringList{"Сметы/Годная", "Сметы/Документ"};
    // Right 12 widens the user's own waiting folder to the checks of his group. The DVK rows name
    // users 3, 4 and 5, not this one, so they add nothing even with the DVK client.
    QTest::newRow("waiting, a checker of the group with the DVK client: the group's checks")
        << qint64(DocumentsCache::WaitingForUser) << GroupChecker << QList<int>{12} << ClientDvk
        << QList<qint64>{303, 308} << QList<int>{7, 7} << QStringList{"Сметы/Без основания", "Сметы/Документ"};
    QTest::newRow("waiting for the group's check")
        << qint64(DocumentsCache::WaitingForGroup) << GroupChecker << QList<int>{12} << ClientOther
        << QList<qint64>{303, 308} << QList<int>{7, 7} << QStringList{"Сметы/Без основания", "Сметы/Документ"};
    QTest::newRow("waiting for the group's check, without the right to check for it")
        << qint64(DocumentsCache::WaitingForGroup) << Plain << QList<int>{} << ClientOther << QList<qint64>{}
        << QList<int>{} << QStringList{};
}

void TestDocumentsCacheListings::folderContents()
{
    QFETCH(qint64, folder);
    QFETCH(qint64, userId);
    QFETCH(QList<int>, rights);
    QFETCH(int, clientId);
    QFETCH(QList<qint64>, ids);
    QFETCH(QList<int>, accesses);
    QFETCH(QStringList, paths);
    // Set anew for each row, since the setting outlives the test function. attrTexts sets it again
    // for the same reason.
    QVERIFY(ServerSettings::setClientId(clientId));
    QList<DocInfo> records = cache()->getFolderContents(folder, session(userId, rights));
    // The statements come in no particular order.
    if (folder == DocumentsCache::AllStatements)
        std::sort(records.begin(), records.end(), [](const DocInfo& a, const DocInfo& b) { return a.id < b.id; });
    // The ids go first: the two lists after them are compared by position and mean little if a
    // record is missing or out of place.
    QCOMPARE(idsOf(records), ids);
    QCOMPARE(accessesOf(records), accesses);
    QCOMPARE(pathsOf(records), paths);
}

void TestDocumentsCacheListings::conclusionsToReconcile()
{
    // Must exist before the listing is asked for, as the message about 402 is written during that
    // call.
    LogCapture log;
    const QList<DocInfo> waiting = cache()->getFolderContents(DocumentsCache::ToReconcile, session(Plain));
    QCOMPARE(idsOf(waiting), QList<qint64>{400});
    const DocInfo& conclusion = waiting.first();
    QCOMPARE(int(conclusion.type), int(DocInfo::Conclusion));
    // The user has 7 on document 201, yet its conclusion is listed with 1.
    QCOMPARE(int(conclusion.access), 1);
    QCOMPARE(conclusion.parent_id, qint64(201));
    QCOMPARE(conclusion.owner, StatementUser);
    QCOMPARE(conclusion.name, QString("Заключение"));
    QCOMPARE(conclusion.extension, QString("docx"));
    // No date is given when 400 is added, so this is the date a row gets without one; 103 and 107
    // are expected with the same moment.
    QCOMPARE(conclusion.date, QString("20240311094500"));
    // This is the path of the parent document, not of the conclusion: its own name does not appear
    // at the end.
    QCOMPARE(conclusion.path, QString("Источники/Source"));
    QCOMPARE(log.errorCount("invalid conclusion id! 402"), 1);

    // Refused already: nothing waits.
    QVERIFY(cache()->getFolderContents(DocumentsCache::ToReconcile, session(StatementUser)).isEmpty());
}

void TestDocumentsCacheListings::linksCarryTheirSource()
{
    const QList<DocInfo> records = cache()->getFolderContents(100, session(Plain));
    const DocInfo* link = find(records, 107);
    QVERIFY(link);
    QVERIFY(link->src_info);
    QCOMPARE(link->src_info->id, qint64(201));
    // The source has its own mask, 7 under folder 200, while the link to it is listed with 1 under
    // folder 100.
    QCOMPARE(int(link->src_info->access), 7);
    QCOMPARE(link->src_info->path, QString("Источники/Source"));
    QVERIFY(link->path.isEmpty());
    const DocInfo* broken = find(records, 108);
    QVERIFY(broken);
    // The link to the missing 999 stays in the listing, so code that reads src_info has to expect
    // null.
    QVERIFY(!broken->src_info);

    // A link among records with paths gets its source, not a path.
    DocumentsCache::DataLock lock;
    // A NoLock method relies on the caller to hold the data lock, here until the end of the
    // function. The answer follows the order of the requested ids, not of their numbers, and
    // leaves out the unknown 999.
    const QList<DocInfo> withPaths = cache()->getRecordsWithPathsNoLock({107, 999, 103}, session(Plain));
    QCOMPARE(idsOf(withPaths), (QList<qint64>{107, 103}));
    QVERIFY(withPaths.first().src_info);
    QVERIFY(withPaths.first().path.isEmpty());
    QCOMPARE(withPaths.last().path, QString("Проекты/Readable"));
}

void TestDocumentsCacheListings::foldersAndStatements()
{
    // Of the children of 100 just these two are a folder or a statement; the bare folder 105 does
    // not count as a folder here. Without right 63 the statement goes too.
    QCOMPARE(idsOf(cache()->getFoldersAndStatements(100, session(StatementUser, {63}))),
             (QList<qint64>{102, 110}));
    QCOMPARE(idsOf(cache()->getFoldersAndStatements(100, session(Plain))), QList<qint64>{110});
}

void TestDocumentsCacheListings::estimatesForAStatement()
{
    // The author's right is taken from his roles: user 4 has right 63 by role 2, user 3 has no
    // role. An estimate without versions, 304, has no author and gives false.
    QVERIFY(cache()->isLastVersionAuthorStatementUser(301));
    QVERIFY(!cache()->isLastVersionAuthorStatementUser(305));
    QVERIFY(!cache()->isLastVersionAuthorStatementUser(304));
    // Asked by a user without right 63, so it is the author of the last version who decides, not
    // the one who asks. Folder 307 is kept among the estimates, document 308 is not.
    QCOMPARE(idsOf(cache()->getCumulStatementEstimates(300, session(Plain))), (QList<qint64>{301, 307}));
}

void TestDocumentsCacheListings::attrTexts()
{
    QVERIFY(ServerSettings::setClientId(ClientDvk));
    QList<DocInfo> records = cache()->getFolderContents(100, session(StatementUser, {63, 13}));
    // 103 lost its values: it gets the defaults of its kind, the counter's
    // first param.
    DocAttrsCache::instance()->removeDocuments({103});
    // Document 103 is given no status, so naming status 0 as final makes it a finished document.
    // The value has to be in place before addAttrTexts is called.
    auto settings = Registry::open(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\ZimStorageServer"));
    settings->setValue("final_statuses", "0");
    settings->sync();
    cache()->addAttrTexts(records, session(StatementUser, {63, 13}));

    const DocInfo* document = find(records, 103);
    QVERIFY(document);
    QCOMPARE(document->attr_values, (QMap<qint64, QString>{{1, "5"}}));
    QVERIFY(document->dvk_checking_available);
    // In a final status for years, no check history: the tab is closed.
    QVERIFY(!document->conclusion_tab_available);

    const DocInfo* statement = find(records, 102);
    QVERIFY(statement);
    // No row of cumulative_statements has smet_id 102, so this statement stays without rows,
    // unlike 310 below.
    QVERIFY(statement->cumul_statement_rows.isEmpty());
    QList<DocInfo> statements = cache()->getFolderContents(DocumentsCache::AllStatements, session(Plain));
    cache()->addAttrTexts(statements, session(Plain));
    const DocInfo* second = find(statements, 310);
    QVERIFY(second);
    // Display order, by main column and not by id: row 2 has column 1, row 1 has column 2.
    QCOMPARE(idsOf(second->cumul_statement_rows), (QList<qint64>{2, 1}));
    QVERIFY(!second->dvk_checking_available);
    // Its status date cannot be read: the tab stays open.
    QVERIFY(second->conclusion_tab_available);
    settings->remove("final_statuses");
}

void TestDocumentsCacheListings::docLinksInfo()
{
    LogCapture log;
    const QList<DocLinkEntry> links = cache()->getDocLinksInfo(201, session(Plain));
    QCOMPARE(links.size(), 1);
    const DocLinkEntry& link = links.first();
    QCOMPARE(link.id, qint64(107));
    QCOMPARE(link.name, QString("Ссылка"));
    // The path is that of the link itself and ends with its name; it does not lead to the source
    // 201.
    QCOMPARE(link.path, QString("Проекты/Ссылка"));
    QCOMPARE(link.owner, UsersCache::instance()->getUser(Sender).displayName());
    QCOMPARE(link.date, QString("20240311094500"));
    // The user's mask on the link, not on its source (7).
    QCOMPARE(link.access, 1);
    QCOMPARE(log.errorCount("invalid link id: 109"), 1);

    QVERIFY(cache()->getDocLinksInfo(998, session(Plain)).isEmpty());
}

void TestDocumentsCacheListings::childrenInfo()
{
    // No session is passed, so nothing is filtered by access: the statement 102 and the closed 104
    // are present. Of the children of 100 just 106, of kind 29, is missing.
    const QList<DocAttachmentEntry> children = cache()->getChildrenInfo(100);
    QCOMPARE(idsOf(children), (QList<qint64>{101, 102, 103, 104, 105, 107, 108, 110}));
    const DocAttachmentEntry& readable = children.at(2);
    QCOMPARE(readable.type, int(DocInfo::Kind(Document)));
    QCOMPARE(readable.name, QString("Readable"));
    QCOMPARE(readable.desc, QString("описание"));
    QCOMPARE(readable.owner.login, QString("sender"));
    QCOMPARE(readable.date, QDateTime(QDate(2024, 3, 11), QTime(9, 45)));
    QVERIFY(cache()->getChildrenInfo(999).isEmpty());
}

void TestDocumentsCacheListings::subscribers()
{
    // Keyed by user because the order of the subscribers is not part of the check. Comparing the
    // whole map at the end catches a missing user as well as one too many.
    QMap<qint64, int> flags;
    for (const QSharedPointer<SubscriberEntry>& entry : cache()->getDocSubscribers(201)) {
        QCOMPARE(entry->user.id, qint64(entry->user_id));
        QCOMPARE(int(entry->mask_subscribe), 3);
        QCOMPARE(int(entry->mask_types_changes), 7);
        flags.insert(entry->user_id, entry->flags);
    }
    // The user without a login and the unknown user 99 are gone. An
    // administrator sees history and takes part in checking; right 24 hides
    // history; right 6 takes part in checking.
    const QMap<qint64, int> expected{{Plain, SubscriberEntry::SeesHistory},
                                     {Admin, SubscriberEntry::SeesHistory | SubscriberEntry::TakesPartInChecking},
                                     {HistoryHidden, 0},
                                     {Sender, SubscriberEntry::SeesHistory | SubscriberEntry::TakesPartInChecking}};
    QCOMPARE(flags, expected);
    QVERIFY(cache()->getDocSubscribers(999).isEmpty());
}

// A folder longer than one hold of the data mutex is listed whole, in the
// order of the ids, each entry with its own mask: the holds between which
// the mutex is let go lose and repeat nothing.
void TestDocumentsCacheListings::longFolderListedWhole()
{
    DocInfo folder;
    folder.parent_id = 110;
    folder.type = Folder;
    folder.name = QStringLiteral("Длинная");
    // addDocument writes the new id into the record it is given; the children below need it as
    // their parent.
    cache()->addDocument(folder);
    QList<qint64> ids;
    // That is 8195 entries: two full runs of 4096 and a short one of 3, so borders between holds
    // fall inside the listing as well as near its end.
    for (int i = 0; i < 2 * 4096 + 3; ++i) {
        DocInfo document;
        document.parent_id = folder.id;
        // The entries at 999, 1999 and so on up to 7999 are bare folders, whose mask is fixed. A
        // mask shifted to a neighbouring entry would show up at these places.
        document.type = i % 1000 == 999 ? BareFolder : Document;
        document.owner = Sender;
        cache()->addDocument(document);
        ids << document.id;
    }
    const QList<DocInfo> records = cache()->getFolderContents(folder.id, session(Plain));
    QCOMPARE(idsOf(records), ids);
    for (const DocInfo& record : records) {
        // The expected mask is asked for one document at a time, independently of the long
        // listing, except for bare folders, which are listed with read and write without a check.
        const int access = record.type == BareFolder ? PermissionsMgr::kReadWrite
                                                     : cache()->getPermission(record.id, session(Plain), false);
        QCOMPARE(int(record.access), access);
    }
}

QTEST_GUILESS_MAIN(TestDocumentsCacheListings)
#include "tst_documentscachelistings.moc"
