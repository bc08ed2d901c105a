// Permissions, subscriptions, their captions and the documents waiting for
// a user's check.
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "DocMgr/docmgr.h"
#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"

#include "cachedstorage.h"
#include "logcapture.h"

#include <QtTest>

#include <algorithm>

// Checks who may see a document, who follows it and who has to check it, as DocMgr stores and
// reports these. The writing calls are compared both in the tables and in the caches, the captions
// are run over tables of masks, and the lists of waiting documents are compared for users with
// different places and rights. init() restores the fixture before each data row, so no case sees
// the changes of another. UserPermission is registered as a metatype so that a list of entries can
// be a column of a data table.
Q_DECLARE_METATYPE(UserPermission)

namespace {

UserPermission permission(qint64 userId, int mask)
{
    UserPermission entry;
    entry.user_id = userId;
    entry.mask = mask;
    return entry;
}

QSharedPointer<SubscriberEntry> subscriber(qint32 userId, qint8 mask, qint8 autoSubscribe, qint16 changes)
{
    // Entries are made behind a shared pointer since setSubscriptions() takes them in that form.
    // changes is a signed 16-bit number, so 0x7fff, used below, is the largest value that fits.
    QSharedPointer<SubscriberEntry> entry(new SubscriberEntry);
    entry->user_id = userId;
    entry->mask_subscribe = mask;
    entry->auto_subscribe = autoSubscribe;
    entry->mask_types_changes = changes;
    return entry;
}

QList<qint64> sorted(QList<qint64> ids)
{
    // The list came by value, so the caller's own is not reordered. The waiting lists are sorted
    // before comparing because the tests ask for no particular order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Company 1 > group 2 > users 3 (right 12 through role 4) and 4; user 5 in
// the company. Statuses of the schema: 2, 3 and 6 wait for the checker, 5
// for the responsible person.
const QStringList kFixture = {
    "INSERT INTO users (id, parent_id, type, login, is_deleted, domain_id) VALUES (2, 1, 1, 'Group', 0, -1)",
    "INSERT INTO users (id, parent_id, type, login, is_deleted, domain_id) VALUES (3, 2, 0, 'lead', 0, -1)",
    "INSERT INTO users (id, parent_id, type, login, is_deleted, domain_id) VALUES (4, 2, 0, 'member', 0, -1)",
    "INSERT INTO users (id, parent_id, type, login, is_deleted, domain_id) VALUES (5, 1, 0, 'other', 0, -1)",
    "INSERT INTO user_roles VALUES (3, 4)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, checker_id, responsible_id) "
    "VALUES (10, -1, 1, 'checked by 3', 0, 1, 2, 3, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, checker_id, responsible_id) "
    "VALUES (11, -1, 1, 'answered by 3', 0, 1, 5, 0, 3)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, checker_id, responsible_id) "
    "VALUES (12, -1, 1, 'checked by the group', 0, 1, 3, 2, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, checker_id, responsible_id) "
    "VALUES (13, -1, 1, 'checked by 4', 0, 1, 6, 4, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, checker_id, responsible_id) "
    "VALUES (14, -1, 1, 'not waiting', 0, 1, 1, 3, 3)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, checker_id, responsible_id) "
    "VALUES (15, -1, 1, 'checked by 5', 0, 1, 2, 5, 0)",
    "INSERT INTO doc_permissions VALUES (10, 5, 1)",
    "INSERT INTO subscribe (id_doc, id_user, mask_subscribe) VALUES (10, 5, 1)",
};

} // namespace

class TestDocMgrPermissions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void setPermissions_data();
    void setPermissions();
    void failedPermissionsChangeNothing();
    void setSubscriptions();
    void subscribeUser();
    void permissionText_data();
    void permissionText();
    void subscriptionText_data();
    void subscriptionText();
    void docsOnCheck_data();
    void docsOnCheck();
    void noWaitingStatusesNoRight();

private:
    const StorageSchemaTestDb& db() const { return m_storage.db(); }

    CachedStorage m_storage;
};

void TestDocMgrPermissions::initTestCase()
{
    QVERIFY(m_storage.start());
}

void TestDocMgrPermissions::cleanupTestCase()
{
    m_storage.stop();
}

void TestDocMgrPermissions::init()
{
    QVERIFY(m_storage.reset(kFixture));
}

void TestDocMgrPermissions::setPermissions_data()
{
    QTest::addColumn<bool>("inherit");
    QTest::addColumn<QList<UserPermission>>("entries");
    QTest::addColumn<QStringList>("rows");
    // The fixture's row for user 5 must be gone afterwards: the given list replaces the stored
    // rows and is not merged with them. The id -1 is stored like any other and sorts first.
    QTest::newRow("own entries")
        << false << QList<UserPermission>{permission(-1, 1), permission(3, 7)} << QStringList{"-1|1", "3|7"};
    // An empty list with inherit false still ends inheritance: the document is left with no rows
    // of its own and parent_perm 0.
    QTest::newRow("own, none") << false << QList<UserPermission>() << QStringList();
    // When the document inherits, the entry passed along is not stored, and the old row goes as
    // well.
    QTest::newRow("inherit drops own rows") << true << QList<UserPermission>{permission(3, 7)} << QStringList();
}

void TestDocMgrPermissions::setPermissions()
{
    QFETCH(bool, inherit);
    QFETCH(QList<UserPermission>, entries);
    QFETCH(QStringList, rows);
    QVERIFY(DocMgr::setPermissions(10, entries, inherit));
    QCOMPARE(db().rows("SELECT user_id, perm_mask FROM doc_permissions WHERE doc_id = 10 ORDER BY user_id"), rows);
    QCOMPARE(db().value("SELECT parent_perm FROM documents WHERE id = 10").toInt(), inherit ? 1 : 0);
}

void TestDocMgrPermissions::failedPermissionsChangeNothing()
{
    // Only user 4 is refused. User 3 stands before it in the list and could have been written, so
    // a missing row for user 3 shows that the change was undone as a whole.
    QVERIFY(db().exec("CREATE TRIGGER refuse BEFORE INSERT ON doc_permissions WHEN NEW.user_id = 4 "
                      "BEGIN SELECT RAISE(ABORT, 'no'); END"));
    // As the command does it: the cache first, then the write.
    DocumentsCache::instance()->setPermissions(10, {permission(3, 7), permission(4, 1)}, false);
    LogCapture log;
    QVERIFY(!DocMgr::setPermissions(10, {permission(3, 7), permission(4, 1)}, false));
    // One transaction: the old row is still there, and the cache reads it
    // back.
    QCOMPARE(db().rows("SELECT user_id, perm_mask FROM doc_permissions WHERE doc_id = 10"), QStringList{"5|1"});
    // The fixture has 1 and the refused call asked for 0, so the flag must fall back together with
    // the rows.
    QCOMPARE(db().value("SELECT parent_perm FROM documents WHERE id = 10").toInt(), 1);
    QCOMPARE(PermissionsMgr::instance()->getDocPermissions(10), (QMap<qint64, int>{{5, 1}}));
}

void TestDocMgrPermissions::setSubscriptions()
{
    auto* group = new SqlGroupCommand;
    // User 5 is subscribed in the fixture and left out of this list, which has to end that
    // subscription.
    QVERIFY(DocMgr::setSubscriptions(10, {subscriber(3, 3, 1, 12), subscriber(4, 2, 0, 0x7fff)}, group));
    // The group is not queued yet, so these answers come from the cache. The pair is the
    // subscription mask and the change types; a user without a subscription gives -1 and 0x7fff.
    QCOMPARE(DocumentsCache::instance()->getUserSubscription(10, 3), qMakePair(3, 12));
    QCOMPARE(DocumentsCache::instance()->getUserSubscription(10, 5), qMakePair(-1, 0x7fff));
    SQLCommandThread::addCommand(group);
    drainSqlQueue();
    QCOMPARE(db().rows("SELECT id_user, mask_subscribe, auto_subscribe, mask_types_changes FROM subscribe "
                       "WHERE id_doc = 10 ORDER BY id_user"),
             (QStringList{"3|3|1|12", "4|2|0|32767"}));

    // With a null group the write is finished when the call returns, so the table can be read
    // without draining the queue.
    QVERIFY(DocMgr::setSubscriptions(10, {}, nullptr));
    QCOMPARE(db().value("SELECT count(*) FROM subscribe WHERE id_doc = 10").toInt(), 0);
    QCOMPARE(DocumentsCache::instance()->getSubscribersByMask(10, 3), QList<qint64>());
}

void TestDocMgrPermissions::subscribeUser()
{
    LogCapture log;
    // Without a database handle the call changes nothing, returns false and logs one error
    // containing db==0.
    QVERIFY(!DocMgr::subscribeUser(10, 3, true, nullptr));
    QCOMPARE(log.errorCount("db==0"), 1);
    // User 5 already has a subscription, so a second one is refused and the stored row keeps its
    // mask.
    QVERIFY(!DocMgr::subscribeUser(10, 5, true, db().db()));
    // The new row gets mask_subscribe 1, the value expected next to user 3 below.
    QVERIFY(DocMgr::subscribeUser(10, 3, true, db().db()));
    QCOMPARE(db().rows("SELECT id_user, mask_subscribe FROM subscribe WHERE id_doc = 10 ORDER BY id_user"),
             (QStringList{"3|1", "5|1"}));
    QVERIFY(DocMgr::subscribeUser(10, 5, false, db().db()));
    QCOMPARE(db().rows("SELECT id_user FROM subscribe WHERE id_doc = 10"), QStringList{"3"});
    // The cache is the caller's.
    QCOMPARE(DocumentsCache::instance()->getUserSubscription(10, 5).first, 1);
}

void TestDocMgrPermissions::permissionText_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("text");
    // -1 means that no mask was given and yields empty text; 0 is a real mask without rights and
    // gets a caption of its own.
    QTest::newRow("none given") << -1 << "";
    QTest::newRow("full") << 7 << "Полный доступ";
    // 6 has the bits 4 and 2 but not 1. It gets the full caption all the same, so that caption
    // must not depend on the mask being exactly 7.
    QTest::newRow("full without read") << 6 << "Полный доступ";
    QTest::newRow("read and write") << 3 << "Чтение и запись";
    QTest::newRow("read") << 1 << "Только чтение";
    QTest::newRow("no access") << 0 << "Нет доступа";
    // 8 is not 0, so it does not count as no access, yet it has none of the bits 1, 2 and 4; the
    // text stays empty.
    QTest::newRow("no known bit") << 8 << "";
}

void TestDocMgrPermissions::permissionText()
{
    QFETCH(int, mask);
    QFETCH(QString, text);
    QCOMPARE(DocMgr::permissionText(mask), text);
}

void TestDocMgrPermissions::subscriptionText_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("text");
    QTest::newRow("none given") << -1 << "";
    QTest::newRow("both") << 3 << "Полная подписка";
    QTest::newRow("changes") << 1 << "Изменения";
    QTest::newRow("check") << 2 << "Проверка";
    // 5 is 4 and 1. Bit 4 adds nothing to the caption, which follows bit 1.
    QTest::newRow("changes and more") << 5 << "Изменения";
    // Unlike permissionText(), 0 gives the same empty text as -1.
    QTest::newRow("nothing") << 0 << "";
}

void TestDocMgrPermissions::subscriptionText()
{
    QFETCH(int, mask);
    QFETCH(QString, text);
    QCOMPARE(DocMgr::subscriptionText(mask), text);
}

void TestDocMgrPermissions::docsOnCheck_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QList<qint64>>("onCheck");
    QTest::addColumn<QList<qint64>>("onGroupCheck");
    // User 3 gets 10 as its checker, 11 as the responsible person and 12 because its checker is
    // group 2. Document 14 names user 3 twice, but its status 1 waits for nobody. The group list
    // holds 10, 12 and 13, whose checkers are user 3, the group and member 4; the checker of 15 is
    // user 5, who stands outside the group.
    QTest::newRow("with right 12") << qint64(3) << QList<qint64>{10, 11, 12} << QList<qint64>{10, 12, 13};
    // User 4 belongs to group 2 as well, but without right 12 gets neither the group's document 12
    // nor a group list.
    QTest::newRow("member") << qint64(4) << QList<qint64>{13} << QList<qint64>();
    QTest::newRow("other") << qint64(5) << QList<qint64>{15} << QList<qint64>();
}

void TestDocMgrPermissions::docsOnCheck()
{
    QFETCH(qint64, user);
    QFETCH(QList<qint64>, onCheck);
    QFETCH(QList<qint64>, onGroupCheck);
    const UserInfo info = UsersCache::instance()->getUser(user);
    QCOMPARE(sorted(DocMgr::selectDocsOnCheck(info)), onCheck);
    QCOMPARE(sorted(DocMgr::selectDocsOnGroupCheck(info)), onGroupCheck);
}

void TestDocMgrPermissions::noWaitingStatusesNoRight()
{
    // Receiver 0 leaves no status that waits for anyone. The update goes straight to the table, so
    // the status cache has to be loaded again before DocMgr can see it.
    QVERIFY(db().exec("UPDATE statuses SET receiver = 0"));
    QVERIFY(StatusesCache::instance()->init(db().db()));
    // Document 13 is in this list under the usual statuses, as docsOnCheck_data() has it; now the
    // result must be empty and the selection must still work.
    QCOMPARE(DocMgr::selectDocsOnCheck(UsersCache::instance()->getUser(4)), QList<qint64>());
    QCOMPARE(DocMgr::selectDocsOnGroupCheck(UsersCache::instance()->getUser(4)), QList<qint64>());
    // With right 12 the group's clause stays and matches nothing.
    QCOMPARE(DocMgr::selectDocsOnCheck(UsersCache::instance()->getUser(3)), QList<qint64>());
}

QTEST_GUILESS_MAIN(TestDocMgrPermissions)
#include "tst_docmgrpermissions.moc"
