// The document manager's changes of the tree, checked in the caches and in
// the storage file once the SQL command queue has run them.
#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/docversionscache.h"
#include "Cache/historycache.h"
#include "Cache/permissionsmgr.h"
#include "DocMgr/docmgr.h"
#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"
#include "records/sessionuserinfo.h"
#include "serversettings.h"
#include "zimpath.h"

#include "cachedstorage.h"
#include "logcapture.h"
#include "testfiles.h"
#include "recordids.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

// Drives DocMgr through creation, moves, links, row counts, passwords, check fields and version
// files on the small tree kTree, which init() loads before each case. Each change is compared in
// the tables and, where they are concerned, in the caches and the storage folder. With a null
// group a call waits for its write and returns the result; with a group the caches change at once
// and the rows follow when the caller queues it; with a context and a callback the outcome is told
// later. Failures are mostly provoked by triggers that refuse one statement, after which tables
// and caches must agree again.
DocumentsCache* cache()
{
    return DocumentsCache::instance();
}

// The parent defaults to folder 1 of kTree. The type comes as an int, so that enum values and
// table columns both fit, and is narrowed to 8 bits for the record. The fixed date lets rows and
// history entries be compared as exact text.
DocInfo newDocument(int type, const QString& name, qint64 parent = 1)
{
    DocInfo doc;
    doc.parent_id = parent;
    doc.type = qint8(type);
    doc.name = name;
    doc.owner = 0;
    doc.date = "20240311094500";
    return doc;
}

// Category and field number only mean something together: field 0 is the name in category 1, used
// with editLink(), and the status in category 2, used with updateCheckFields().
DocChangeInfo change(int type, int attr, const QString& value)
{
    DocChangeInfo info;
    info.attr_type = type;
    info.attr = attr;
    info.new_value = value;
    return info;
}

// -1
//  +- 1 Folder > 2 Doc (rows 3) > 3 Holder (24) > 4 Attachment (8)
//  +- 10 Target (rows 1)
//  and 6, an attachment whose parent 99 is missing.
const QStringList kTree = {
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, rows) "
    "VALUES (1, -1, 0, 'Folder', 0, 1, 0, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, rows) "
    "VALUES (2, 1, 1, 'Doc', 0, 1, 0, 3)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) VALUES (3, 2, 24, 'Holder', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) VALUES (4, 3, 8, 'Attachment', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) VALUES (6, 99, 8, 'Stray', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, rows) "
    "VALUES (10, -1, 0, 'Target', 0, 1, 0, 1)",
    "INSERT INTO doc_attributes (id, is_active, name, type, doc_types) VALUES (4, '1', 'Шифр', 0, '1;8;')",
};

} // namespace

class TestDocMgrTree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void createDocumentWritesRowPermissionsAndHistory();
    void createdIdsComeFromTheCache();
    void passwordDigest_data();
    void passwordDigest();
    void kindRows_data();
    void kindRows();
    void buildingsAndPlansKeepEveryField_data();
    void buildingsAndPlansKeepEveryField();
    void codeFromTheMask();
    void groupRunsOnlyWhenQueued();
    void failedCreationLeavesTheCaches();
    void setParentAndMove();
    void moveWalkStopsAtMissingParent();
    void createLink();
    void unwaitedCreationsTellTheirOutcome();
    void failedLinkRestoresTheAncestors();
    void editLink();
    void addRowsCountsEachDocumentOnce();
    void passwordChange();
    void checkFields();
    void copyVersions();
    void copyOfALargeFileStops_data();
    void copyOfALargeFileStops();
    void moveTempFileToStorage_data();
    void moveTempFileToStorage();

private:
    const StorageSchemaTestDb& db() const { return m_storage.db(); }

    CachedStorage m_storage;
};

void TestDocMgrTree::initTestCase()
{
    QVERIFY(m_storage.start());
}

void TestDocMgrTree::cleanupTestCase()
{
    m_storage.stop();
}

void TestDocMgrTree::init()
{
    // The mask is set through ServerSettings and not by kTree; left in place by codeFromTheMask(),
    // it could replace the codes of documents created later.
    QVERIFY(ServerSettings::setDocumentCodeMaskMapped(QString()));
    QVERIFY(m_storage.reset(kTree));
}

// What the creation command does: the document, its history entry, one
// transaction.
void TestDocMgrTree::createDocumentWritesRowPermissionsAndHistory()
{
    DocInfo doc = newDocument(1, "Отчёт");
    doc.desc = "about";
    doc.attr_values = {{4, "ПР"}};
    auto* group = new SqlGroupCommand;
    // The commands of a group run in the order they were added. This one has to come before those
    // of createDocument(), and the commit after those of addHistory(), or part of the work would
    // fall outside the transaction.
    group->addCommand(new SqlTransactionCommand);
    // doc is changed by the call: its id is set on return, although nothing has been written yet.
    // The history entry below needs that id before the group is queued.
    QVERIFY(DocMgr::createDocument(doc, true, group));
    HistoryEntry entry;
    entry.user_id = 0;
    entry.type = 1;
    entry.date = doc.date;
    entry.params = QStringList{"1"};
    QVERIFY(DocMgr::addHistory(doc.id, entry, group));
    group->addCommand(new SqlCommitCommand);
    SQLCommandThread::addCommand(group);
    drainSqlQueue();

    const QString id = QString::number(doc.id);
    // The status is taken from doc because the test sets none; the row has to match whatever the
    // record holds.
    QCOMPARE(db().rows("SELECT id, parent_id, type, name, name_lower, desc, parent_perm, status, id_vid FROM documents "
                       "WHERE id = " + id),
             QStringList{id + "|1|1|Отчёт|отчёт|about|1|" + QString::number(doc.status) + "|0"});
    QCOMPARE(db().rows("SELECT attr_id, value FROM doc_attr_values WHERE doc_id = " + id), QStringList{"4|ПР"});
    QCOMPARE(db().rows("SELECT user_id, date, type, params FROM doc_history WHERE doc_id = " + id),
             QStringList{"0|20240311094500|1|1"});
    // It inherits: no rows of its own, the folder's permissions apply.
    QCOMPARE(db().value("SELECT count(*) FROM doc_permissions WHERE doc_id = " + id).toInt(), 0);
    QCOMPARE(PermissionsMgr::instance()->getPermissionsList(doc.id).size(),
             PermissionsMgr::instance()->getPermissionsList(1).size());
    QVERIFY(PermissionsMgr::instance()->isAncestor(1, doc.id));
    QCOMPARE(CachedStorage::record(doc.id).name, QString("Отчёт"));
    // The path starts at the document itself and goes up: the new id, folder 1, then -1 for the
    // top.
    QCOMPARE(doc.bread_crumb_ids, (QList<qint64>{doc.id, 1, -1}));
}

void TestDocMgrTree::createdIdsComeFromTheCache()
{
    DocInfo first = newDocument(1, "first");
    DocInfo second = newDocument(1, "second");
    QVERIFY(DocMgr::createDocument(first, false, nullptr));
    QVERIFY(DocMgr::createDocument(second, false, nullptr));
    // No id is passed in; each call puts the next free one into the record. Nothing is created
    // between the two calls, so the second id is exactly one higher.
    QCOMPARE(second.id, first.id + 1);
    QCOMPARE(db().rows(QStringLiteral("SELECT id, name FROM documents WHERE id >= %1 ORDER BY id").arg(first.id)),
             (QStringList{QString::number(first.id) + "|first", QString::number(second.id) + "|second"}));
}

void TestDocMgrTree::passwordDigest_data()
{
    QTest::addColumn<bool>("hash");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("stored");
    // A digest of empty text is not empty itself, so hashing here would give a password to a
    // document that has none.
    QTest::newRow("empty stays empty") << true << "" << "";
    QTest::newRow("digest") << true << "secret" << "5eb65d433a752f20d1da4eb86c784c8a";
    // A digest is made from bytes, so the result depends on the encoding chosen for the text.
    // ASCII could not show the difference between UTF-8 and a local 8-bit encoding; Cyrillic does.
    QTest::newRow("Cyrillic as UTF-8") << true << "пароль" << "e242f36f4f95f12966da8fa2efd59992";
    QTest::newRow("not hashed") << false << "plain" << "plain";
}

void TestDocMgrTree::passwordDigest()
{
    QFETCH(bool, hash);
    QFETCH(QString, password);
    QFETCH(QString, stored);
    DocInfo doc = newDocument(1, "locked");
    doc.password = password;
    QVERIFY(DocMgr::createDocument(doc, hash, nullptr));
    // The caller's record is changed as well: after the call it holds the stored form, not the
    // text that was typed.
    QCOMPARE(doc.password, stored);
    // ifnull makes a null password compare equal to empty text, so the check accepts either form
    // in the column.
    QCOMPARE(db().value("SELECT ifnull(password, '') FROM documents WHERE id = " + QString::number(doc.id)).toString(),
             stored);
}

void TestDocMgrTree::kindRows_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("cached");
    QTest::addColumn<QString>("idVid");
    QTest::addColumn<int>("messageFiles");
    QTest::addColumn<int>("attrValues");
    QTest::newRow("document") << 1 << true << "77" << 0 << 1;
    // kTree lists type 8 among the doc_types of attribute 4, and the value is still not stored for
    // an attachment.
    QTest::newRow("attachment: no attribute values") << 8 << true << "77" << 0 << 0;
    // For type 19 the record's id_vid names the message: 77 goes into doc_message_files as
    // message_id, and the id_vid column stays 0. Such a file is not held in the document cache
    // either.
    QTest::newRow("message file: no id_vid, a file row") << 19 << false << "0" << 1 << 1;
}

void TestDocMgrTree::kindRows()
{
    QFETCH(int, type);
    QFETCH(bool, cached);
    QFETCH(QString, idVid);
    QFETCH(int, messageFiles);
    QFETCH(int, attrValues);
    DocInfo doc = newDocument(type, "kind");
    doc.id_vid = 77;
    doc.attr_values = {{4, "v"}};
    QVERIFY(DocMgr::createDocument(doc, false, nullptr));
    const QString id = QString::number(doc.id);
    QCOMPARE(CachedStorage::holds(doc.id), cached);
    QCOMPARE(db().value("SELECT id_vid FROM documents WHERE id = " + id).toString(), idVid);
    // messageFiles serves as yes or no here: either one row that names message 77, or none.
    QCOMPARE(db().rows("SELECT message_id FROM doc_message_files WHERE file_id = " + id),
             messageFiles ? QStringList{"77"} : QStringList());
    QCOMPARE(db().value("SELECT count(*) FROM doc_attr_values WHERE doc_id = " + id).toInt(), attrValues);
}

void TestDocMgrTree::buildingsAndPlansKeepEveryField_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("building") << int(DocInfo::Building);
    QTest::newRow("plan") << int(DocInfo::CalendarPlan);
}

void TestDocMgrTree::buildingsAndPlansKeepEveryField()
{
    QFETCH(int, type);
    DocInfo doc = newDocument(type, "object");
    // Both the building and the plan part are filled for either type, but only the part that
    // belongs to the type is compared. Within a part the values differ from field to field, so two
    // columns swapped while writing or reading would show.
    doc.building = {4, false, 2, "region", "adress", "2020", "2024", "investor", "customer", "our org",
                    "supervision", "contractors", "designers"};
    doc.plan->cost_dog = 1.5;
    doc.plan->cost_plan = 2.5;
    doc.plan->complited = 0.25;
    doc.plan->rent_dog = 3.5;
    doc.plan->rent_plan = 4.5;
    doc.plan->plan_version = 2;
    doc.plan->fact_version = 3;
    doc.plan->cur_stage = 5;
    doc.plan->plan_state = 1;
    doc.plan->header = "header";
    doc.plan->object = "object";
    doc.plan->region = "region";
    doc.plan->adress = "adress";
    doc.plan->start_date_plan = "20240101";
    doc.plan->start_date_fact = "20240102";
    doc.plan->finish_date_plan = "20240301";
    doc.plan->finish_date_fact = "20240302";
    doc.plan->prognosis_date = "20240401";
    doc.plan->percent_plan = "40";
    doc.plan->percent_fact = "30";
    doc.plan->contractors = "contractors";
    QVERIFY(DocMgr::createDocument(doc, false, nullptr));

    bool found = false;
    bool read = false;
    // loadDocument() reads the rows through the database handle, while record() gives the copy
    // held since creation. Equal fields show that nothing was lost on the way through the tables.
    const DocInfo stored = DocMgr::loadDocument(db().db(), doc.id, &found, &read);
    QVERIFY(found && read);
    const DocInfo held = CachedStorage::record(doc.id);
    if (type == DocInfo::Building) {
        const DocBuildingInfo& a = stored.building.get();
        const DocBuildingInfo& b = held.building.get();
        // Only the fields named in the ties are compared. A new field needs a value above and a
        // place in both ties, in this branch and likewise in the one for plans.
        QCOMPARE(std::tie(a.cur_stage, a.is_active, a.build_state, a.region, a.adress, a.year_start, a.year_finish,
                          a.investor, a.customer, a.our_org, a.technadzor, a.contractors, a.designers),
                 std::tie(b.cur_stage, b.is_active, b.build_state, b.region, b.adress, b.year_start, b.year_finish,
                          b.investor, b.customer, b.our_org, b.technadzor, b.contractors, b.designers));
    } else {
        const DocPlanInfo& a = stored.plan.get();
        const DocPlanInfo& b = held.plan.get();
        QCOMPARE(std::tie(a.cost_dog, a.cost_plan, a.complited, a.rent_dog, a.rent_plan, a.plan_version,
                          a.fact_version, a.cur_stage, a.plan_state, a.header, a.object, a.region, a.adress),
                 std::tie(b.cost_dog, b.cost_plan, b.complited, b.rent_dog, b.rent_plan, b.plan_version,
                          b.fact_version, b.cur_stage, b.plan_state, b.header, b.object, b.region, b.adress));
        QCOMPARE(std::tie(a.start_date_plan, a.start_date_fact, a.finish_date_plan, a.finish_date_fact,
                          a.prognosis_date, a.percent_plan, a.percent_fact, a.contractors),
                 std::tie(b.start_date_plan, b.start_date_fact, b.finish_date_plan, b.finish_date_fact,
                          b.prognosis_date, b.percent_plan, b.percent_fact, b.contractors));
    }
}

void TestDocMgrTree::codeFromTheMask()
{
    // <4> takes the value of attribute 4 and <ID> the id of the new document.
    QVERIFY(ServerSettings::setDocumentCodeMaskMapped("<4>-<ID>"));
    DocInfo doc = newDocument(1, "coded");
    doc.code = "client's";
    doc.attr_values = {{4, "ПР"}};
    QVERIFY(DocMgr::createDocument(doc, false, nullptr));
    // The id is not known before the call, so the expected code is built afterwards; the code set
    // by the caller must have been replaced both in the record and in the row.
    const QString expected = "ПР-" + QString::number(doc.id);
    QCOMPARE(doc.code, expected);
    QCOMPARE(db().value("SELECT code FROM documents WHERE id = " + QString::number(doc.id)).toString(), expected);
}

void TestDocMgrTree::groupRunsOnlyWhenQueued()
{
    auto* group = new SqlGroupCommand;
    DocInfo doc = newDocument(1, "later");
    {
        // createDocument() has to return, and the document has to be in the cache, before the gate
        // is opened: with a group the call must not wait for the queue.
        SqlQueueGate gate;
        QVERIFY(DocMgr::createDocument(doc, false, group));
        QVERIFY(CachedStorage::holds(doc.id));
        gate.open();
    }
    // The gate is open by now and the row is still missing, because the commands stay in the group
    // until the group itself is added.
    QCOMPARE(db().value("SELECT count(*) FROM documents WHERE id = " + QString::number(doc.id)).toInt(), 0);
    SQLCommandThread::addCommand(group);
    drainSqlQueue();
    QCOMPARE(db().value("SELECT count(*) FROM documents WHERE id = " + QString::number(doc.id)).toInt(), 1);
}

void TestDocMgrTree::failedCreationLeavesTheCaches()
{
    QVERIFY(db().exec("CREATE TRIGGER refuse BEFORE INSERT ON doc_attr_values BEGIN SELECT RAISE(ABORT, 'no'); END"));
    LogCapture log;
    DocInfo doc = newDocument(1, "refused");
    doc.attr_values = {{4, "v"}};
    QVERIFY(!DocMgr::createDocument(doc, false, nullptr));
    // Creation reaches several places in memory. The record, the entry in the child list of folder
    // 1 and the attribute values are looked at one by one, since each has to be taken back when
    // the write fails.
    QVERIFY(!CachedStorage::holds(doc.id));
    QVERIFY(!idsOf(cache()->getChildRecords(1)).contains(doc.id));
    QCOMPARE(DocAttrsCache::instance()->getDocAttrValues(doc.id), (QMap<qint64, QString>()));
    // One transaction: the documents row went with the refused value.
    QCOMPARE(db().value("SELECT count(*) FROM documents WHERE id = " + QString::number(doc.id)).toInt(), 0);
}

void TestDocMgrTree::setParentAndMove()
{
    // setParent() changes the parent in the table and the cache and writes no history, as the
    // count of 0 below shows; moveDocument() is the call that leaves an entry.
    QVERIFY(DocMgr::setParent(2, 10, nullptr));
    QCOMPARE(db().value("SELECT parent_id FROM documents WHERE id = 2").toInt(), 10);
    QCOMPARE(CachedStorage::record(2).parent_id, qint64(10));
    QCOMPARE(db().value("SELECT count(*) FROM doc_history").toInt(), 0);

    // The attachment goes to 10; the move is recorded on the document above
    // its holder, now 2 under 10.
    auto* group = new SqlGroupCommand;
    // Attachment 4 leaves holder 3 and goes directly below document 2. The entry is of type 19 and
    // is kept on document 2; its params are the attachment's name and the two path texts exactly
    // as passed here.
    QVERIFY(DocMgr::moveDocument(4, 2, "Folder/Doc", "Target/Doc", 5, group));
    SQLCommandThread::addCommand(group);
    drainSqlQueue();
    QCOMPARE(db().value("SELECT parent_id FROM documents WHERE id = 4").toInt(), 2);
    QCOMPARE(db().rows("SELECT doc_id, user_id, type, params FROM doc_history"),
             QStringList{"2|5|19|Attachment##Folder/Doc##Target/Doc"});
    // The entry must be found in the cache of document 2 too, not only in the table.
    QCOMPARE(HistoryCache::instance()->getHistory(2).size(), 1);
}

void TestDocMgrTree::moveWalkStopsAtMissingParent()
{
    LogCapture log;
    // 6 stays an attachment whose parent is missing; the walk must end.
    QVERIFY(DocMgr::moveDocument(6, 98, "a", "b", 5, nullptr));
    // Neither the old parent 99 nor the new parent 98 exists, so there is no document above to
    // carry the entry and it is recorded on 6 itself.
    QCOMPARE(db().rows("SELECT doc_id, type FROM doc_history"), QStringList{"6|19"});
}

void TestDocMgrTree::createLink()
{
    DocInfo link = newDocument(DocInfo::Link, "Ссылка", 10);
    QVERIFY(DocMgr::createLink(link, 2));
    const QString id = QString::number(link.id);
    // The count is taken from the source, document 2 with 3 rows; the test did not set it.
    QCOMPARE(link.rows, qint16(3));
    QCOMPARE(cache()->getLinkSource(link.id), qint64(2));
    // The first 10 is the parent folder, the second is the type number of a link.
    QCOMPARE(db().rows("SELECT parent_id, type, name, name_lower, parent_perm, rows FROM documents WHERE id = " + id),
             QStringList{"10|10|Ссылка|ссылка|1|3"});
    QCOMPARE(db().rows("SELECT src_id FROM doc_links WHERE link_id = " + id), QStringList{"2"});
    // The rows count of the folder above grew by the source's rows.
    QCOMPARE(db().value("SELECT rows FROM documents WHERE id = 10").toInt(), 4);
    // Target starts with 1 row and the link brings 3, so table and cache both have to say 4.
    QCOMPARE(CachedStorage::record(10).rows, qint16(4));

    LogCapture log;
    DocInfo refused = newDocument(DocInfo::Link, "none", 10);
    // Document 999 does not exist. The call fails without giving the record an id, so it is still
    // 0.
    QVERIFY(!DocMgr::createLink(refused, 999));
    QCOMPARE(refused.id, qint64(0));
}

// The forms for threads that serve clients: told later, on the caller's
// thread, and a link to no source fails without queuing anything.
void TestDocMgrTree::unwaitedCreationsTellTheirOutcome()
{
    QObject context;
    QList<QueuedWrite::Outcome> outcomes;
    const auto tell = [&outcomes](QueuedWrite::Outcome outcome) { outcomes << outcome; };

    DocInfo doc = newDocument(1, "unwaited");
    DocMgr::createDocument(doc, false, &context, tell);
    LogCapture log;
    DocInfo refused = newDocument(DocInfo::Link, "none", 10);
    DocMgr::createLink(refused, 999, &context, tell);
    // No outcome may be told from inside the calls, not even that of the link that fails for want
    // of a source. QTRY_COMPARE then runs the event loop, which lets the callbacks arrive.
    QVERIFY(outcomes.isEmpty());
    QTRY_COMPARE(outcomes.size(), 2);
    // Counted by kind because the test does not fix which of the two outcomes arrives first.
    QCOMPARE(outcomes.count(QueuedWrite::Outcome::Stored), 1);
    QCOMPARE(outcomes.count(QueuedWrite::Outcome::Failed), 1);
    QCOMPARE(db().value("SELECT name FROM documents WHERE id = " + QString::number(doc.id)).toString(),
             QString("unwaited"));
    QCOMPARE(refused.id, qint64(0));

    DocInfo link = newDocument(DocInfo::Link, "Ссылка", 10);
    DocMgr::createLink(link, 2, &context, tell);
    QTRY_COMPARE(outcomes.size(), 3);
    // Only this link is pending by now, so the last outcome can only be its own.
    QCOMPARE(outcomes.last(), QueuedWrite::Outcome::Stored);
    QCOMPARE(db().rows("SELECT src_id FROM doc_links WHERE link_id = " + QString::number(link.id)), QStringList{"2"});
}

void TestDocMgrTree::failedLinkRestoresTheAncestors()
{
    // The source row is just one of the link's writes. The row in documents and the higher count
    // of folder 10 have to fall with it.
    QVERIFY(db().exec("CREATE TRIGGER refuse BEFORE INSERT ON doc_links BEGIN SELECT RAISE(ABORT, 'no'); END"));
    LogCapture log;
    DocInfo link = newDocument(DocInfo::Link, "Ссылка", 10);
    QVERIFY(!DocMgr::createLink(link, 2));
    QVERIFY(!CachedStorage::holds(link.id));
    QCOMPARE(cache()->getLinkSource(link.id), qint64(0));
    // 1 is the count from kTree; a count left over from the refused link would be 4.
    QCOMPARE(CachedStorage::record(10).rows, qint16(1));
    QCOMPARE(db().value("SELECT rows FROM documents WHERE id = 10").toInt(), 1);
    QCOMPARE(db().value("SELECT count(*) FROM documents WHERE id = " + QString::number(link.id)).toInt(), 0);
}

void TestDocMgrTree::editLink()
{
    QVERIFY(db().execAll({"INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
                          "VALUES (20, 10, 10, 'Old', 0, 1, 0)",
                          "INSERT INTO doc_links VALUES (20, 2)"}));
    // Fields 0 and 7 are the name and the source only in category 1. Under category 2 they are
    // passed over, and the call still returns true.
    QVERIFY(DocMgr::editLink(20, {change(2, 0, "ignored"), change(2, 7, "1")}));
    // Waiting for the queue first makes sure that a change queued by mistake would have reached
    // the table before it is read.
    drainSqlQueue();
    QCOMPARE(db().rows("SELECT name, src_id FROM documents JOIN doc_links ON link_id = id WHERE id = 20"),
             QStringList{"Old|2"});
    // Field 0 renames the link and field 7 moves it from source 2 to source 1. Field 3 does not
    // apply to a link and does not keep the other two from being stored.
    QVERIFY(DocMgr::editLink(20, {change(1, 0, "Новое"), change(1, 7, "1"), change(1, 3, "ignored")}));
    QCOMPARE(db().rows("SELECT name, name_lower, src_id FROM documents JOIN doc_links ON link_id = id WHERE id = 20"),
             QStringList{"Новое|новое|1"});
}

void TestDocMgrTree::addRowsCountsEachDocumentOnce()
{
    // Document 2 is named twice but counted once: 3 + 5 gives 8, not 13. 0, -1 and 555 match no
    // row of kTree and do not make the call fail.
    QVERIFY(DocMgr::addRowsToDocuments({2, 2, 0, -1, 555}, 5, nullptr));
    QCOMPARE(db().value("SELECT rows FROM documents WHERE id = 2").toInt(), 8);
    QCOMPARE(CachedStorage::record(2).rows, qint16(8));
    // An unknown id must not leave a record behind in the cache.
    QVERIFY(!CachedStorage::holds(555));
    // 16 bits, as the record keeps it.
    QVERIFY(DocMgr::addRowsToDocuments({10}, 32767, nullptr));
    // 1 + 32767 is 32768, one more than a signed 16-bit number can hold, so it wraps to -32768.
    // The table has to hold the wrapped number too, or the count would change when the cache is
    // loaded again.
    QCOMPARE(CachedStorage::record(10).rows, qint16(-32768));
    QCOMPARE(db().value("SELECT rows FROM documents WHERE id = 10").toInt(), -32768);
}

void TestDocMgrTree::passwordChange()
{
    // There is no flag for hashing as in createDocument(): the text is always given plain here,
    // and the digest is the one passwordDigest_data() expects for the same word.
    QVERIFY(DocMgr::setDocPassword(2, "secret"));
    QCOMPARE(db().value("SELECT password FROM documents WHERE id = 2").toString(),
             QString("5eb65d433a752f20d1da4eb86c784c8a"));
    QCOMPARE(CachedStorage::record(2).password, QString("5eb65d433a752f20d1da4eb86c784c8a"));

    // The trigger fires for updates that set the password column and is created after the first
    // change, so only the second is refused and the record must keep the first digest.
    QVERIFY(db().exec("CREATE TRIGGER refuse BEFORE UPDATE OF password ON documents "
                      "BEGIN SELECT RAISE(ABORT, 'no'); END"));
    LogCapture log;
    QVERIFY(!DocMgr::setDocPassword(2, "other"));
    QCOMPARE(CachedStorage::record(2).password, QString("5eb65d433a752f20d1da4eb86c784c8a"));
}

void TestDocMgrTree::checkFields()
{
    // In category 2 the fields 0 to 5 go, in this order, to the six columns read below. A change
    // of another category and field 6, which has no column, are passed over without spoiling the
    // rest.
    QVERIFY(DocMgr::updateCheckFields(2, {change(2, 0, "3"), change(2, 1, "20240501"), change(2, 2, "20240510"),
                                          change(2, 3, "7"), change(2, 4, "8"), change(2, 5, "look"),
                                          change(1, 0, "not a check field"), change(2, 6, "no column")}));
    QCOMPARE(db().rows("SELECT status, status_date, status_date_finish, checker_id, responsible_id, status_comment "
                       "FROM documents WHERE id = 2"),
             QStringList{"3|20240501|20240510|7|8|look"});
    // No change applies: nothing is written, nothing fails.
    LogCapture log;
    QVERIFY(DocMgr::updateCheckFields(2, {change(1, 0, "x")}));
    QVERIFY(DocMgr::updateCheckFields(2, {}));
    // An UPDATE that sets no column is not valid SQL, so an empty error log also tells that no
    // such statement was sent.
    QCOMPARE(log.errors(), QStringList());
}

void TestDocMgrTree::copyVersions()
{
    // mkpath() also succeeds when the folder is already there, so the test does not depend on what
    // ran before it.
    QVERIFY(QDir().mkpath(zimPath::getPath(zimPath::StorageDir)));
    QVERIFY(db().execAll({"INSERT INTO doc_versions (doc_id, version, author, date, comment, type, extension, sum) "
                          "VALUES (2, 1, 5, '20240101100000', 'first', 1, 'doc', '10')",
                          "INSERT INTO doc_versions (doc_id, version, author, date, comment, type, extension, sum) "
                          "VALUES (2, 2, 6, '20240102100000', 'second', 1, 'doc', '20')"}));
    // Both versions have a row, but only version 1 gets a file. A file of version 2 left from an
    // earlier run is removed, since this case needs its copy to fail.
    QVERIFY(writeFile(DocMgr::versionFilePath(2, 1), "version one"));
    QFile::remove(DocMgr::versionFilePath(2, 2));

    LogCapture log;
    // One version that cannot be copied does not fail the call: it is logged and skipped, and only
    // the version whose file was copied gets a row for document 10.
    QVERIFY(DocMgr::copyVersions(2, DocVersionsCache::instance()->getVersions(2), 10, nullptr));
    QCOMPARE(readFile(DocMgr::versionFilePath(10, 1)), QByteArray("version one"));
    QVERIFY(!QFile::exists(DocMgr::versionFilePath(10, 2)));
    QCOMPARE(log.errorCount("copy error!"), 1);
    QCOMPARE(db().rows("SELECT version, author, date, comment, type, extension, sum FROM doc_versions "
                       "WHERE doc_id = 10"),
             QStringList{"1|5|20240101100000|first|1|doc|10"});
    // Version 2 was skipped, so the highest number known for the target is 1, in the cache as in
    // the table.
    QCOMPARE(DocVersionsCache::instance()->getLastVersionNumber(10), 1);
    // No copy is left behind in the temporary folder.
    QCOMPARE(QDir(zimPath::getPath(zimPath::StorageTempDir)).entryList(QDir::Files), QStringList());
}

void TestDocMgrTree::copyOfALargeFileStops_data()
{
    // How many times the callback lets the copy go on before it answers stop.
    QTest::addColumn<int>("asksToGo");
    QTest::addColumn<bool>("copied");
    QTest::newRow("stop asked at the first piece's end") << 0 << false;
    QTest::newRow("stop asked at the second piece's end") << 1 << false;
    // 100 is far more than the number of times the copy asks, so the answer never becomes stop.
    QTest::newRow("never asked to stop") << 100 << true;
}

// A version file of several pieces is copied piece by piece, each end of a
// piece a point where the copy may stop: stopped, nothing of it is left,
// neither in the storage nor in the temporary folder, and no row is written.
void TestDocMgrTree::copyOfALargeFileStops()
{
    QFETCH(int, asksToGo);
    QFETCH(bool, copied);
    QVERIFY(QDir().mkpath(zimPath::getPath(zimPath::StorageDir)));
    QVERIFY(db().exec("INSERT INTO doc_versions (doc_id, version, author, date, comment, type, extension, sum) "
                      "VALUES (2, 1, 5, '20240101100000', 'large', 1, 'doc', '10')"));
    // 5 << 20 is 5242880, and half of it makes 2621440 bytes, that is 2.5 MiB: enough for the copy
    // to ask twice on its way.
    const QByteArray bytes((5 << 20) / 2, 'v');
    QVERIFY(writeFile(DocMgr::versionFilePath(2, 1), bytes));
    // copyVersions() leaves a version 1 of document 10 on disk, which could pass for a copy made
    // here.
    QFile::remove(DocMgr::versionFilePath(10, 1));

    int asked = 0;
    // The callback returns true to stop. It compares before counting up: with asksToGo 1 the first
    // call sees 0 and lets the copy go on, the second sees 1 and stops it.
    const bool whole = DocMgr::copyVersions(2, DocVersionsCache::instance()->getVersions(2), 10, nullptr,
                                            [&] { return asked++ >= asksToGo; });
    QCOMPARE(whole, copied);
    // asksToGo 0 stops at the first question and 1 at the second, giving 1 and 2. For 100 the sum
    // would be 101, so qMin() limits it to the two questions of a complete copy.
    QCOMPARE(asked, qMin(asksToGo + 1, 2));
    QCOMPARE(QFile::exists(DocMgr::versionFilePath(10, 1)), copied);
    if (copied)
        QCOMPARE(readFile(DocMgr::versionFilePath(10, 1)), bytes);
    QCOMPARE(db().value("SELECT count(*) FROM doc_versions WHERE doc_id = 10").toInt(), copied ? 1 : 0);
    QCOMPARE(QDir(zimPath::getPath(zimPath::StorageTempDir)).entryList(QDir::Files), QStringList());
}

void TestDocMgrTree::moveTempFileToStorage_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("moved");
    // The paths are relative to the working directory, below which the test builds its own storage
    // folder.
    QTest::newRow("temporary file") << "storage/temp/upload.tmp" << true;
    QTest::newRow("below the temporary folder") << "storage/temp/sub/upload.tmp" << true;
    QTest::newRow("outside the temporary folder") << "storage/other.tmp" << false;
    // The text begins with the temporary folder but leads to storage/other.tmp, so comparing the
    // beginning of the path is not enough.
    QTest::newRow("escaping by ..") << "storage/temp/../other.tmp" << false;
    // The link lies in the temporary folder while the file it points to does not; what counts is
    // where the file really is.
    QTest::newRow("link into the temporary folder") << "storage/temp/link.tmp" << false;
    QTest::newRow("missing") << "storage/temp/missing.tmp" << false;
    // The folder exists, as the test creates it, but only a file may be moved.
    QTest::newRow("a folder") << "storage/temp/sub" << false;
}

void TestDocMgrTree::moveTempFileToStorage()
{
    QFETCH(QString, source);
    QFETCH(bool, moved);
    QVERIFY(QDir().mkpath("storage/temp/sub"));
    // Written again for each row, because a successful move takes its source away.
    QVERIFY(writeFile("storage/temp/upload.tmp", "new"));
    QVERIFY(writeFile("storage/temp/sub/upload.tmp", "new"));
    QVERIFY(writeFile("storage/other.tmp", "new"));
    // QFile::link() does not replace an existing name, so the link made for the previous row has
    // to go first.
    QFile::remove("storage/temp/link.tmp");
    // The target is absolute because a relative one in a symbolic link is resolved from the link's
    // own folder, not from the working directory.
    QVERIFY(QFile::link(QDir::current().absoluteFilePath("storage/other.tmp"), "storage/temp/link.tmp"));
    const QString target = DocMgr::versionFilePath(30, 1);
    // The target already exists with other content: a successful move has to replace it, and a
    // refused one must leave it as it was.
    QVERIFY(writeFile(target, "old"));

    LogCapture log;
    QCOMPARE(DocMgr::moveTempFileToStorage(source, target), moved);
    QCOMPARE(readFile(target), moved ? QByteArray("new") : QByteArray("old"));
    if (moved)
        QVERIFY(!QFile::exists(source));
    // This file lies behind both the path with .. and the link, so it has to be there after each
    // row, whatever the source was.
    QVERIFY(QFile::exists("storage/other.tmp"));
    QVERIFY(QFile::remove(target));
}

QTEST_GUILESS_MAIN(TestDocMgrTree)
#include "tst_docmgrtree.moc"
