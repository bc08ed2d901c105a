// The permission tree over a storage database made by our schema: whose
// entry counts, inheritance up to the root entries, the AND along the path,
// the status rules with links judged by their source, the deletion lock, the
// walks, the changes, and reloads.
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "records/sessionuserinfo.h"

#include "logcapture.h"
#include "rightsmasks.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"

#include <QtTest>

#include <tuple>

using namespace StorageDocRows;

using RightsMaskTest::session;

namespace {

using Entries = QMap<qint64, int>;

PermissionsMgr* manager()
{
    return PermissionsMgr::instance();
}

// Entries is a map, so the list comes out sorted by id with one entry per id. A case that needs
// the same id twice has to join two lists, as listsAndChanges() does. The user record in each
// permission keeps its default.
QList<UserPermission> permissionsOf(const Entries& entries)
{
    QList<UserPermission> list;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        UserPermission permission;
        permission.user_id = it.key();
        permission.mask = it.value();
        list << permission;
    }
    return list;
}

// Comparing through this map ignores the order of the list, and a repeated id would keep just its
// last mask. Where order or duplicates matter, a case has to look at the list itself.
Entries entriesOf(const QList<UserPermission>& list)
{
    Entries entries;
    for (const UserPermission& permission : list)
        entries.insert(permission.user_id, permission.mask);
    return entries;
}

} // namespace

// Lets whole entry sets be a test data column. The alias matters here: the comma in QMap<qint64,
// int> would split the macro argument in two.
Q_DECLARE_METATYPE(Entries)

class TestPermissionsMgr : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void whoseEntryCounts_data();
    void whoseEntryCounts();
    void inheritanceUpToTheRoot();
    void statusRules_data();
    void statusRules();
    void entriesPermission_data();
    void entriesPermission();
    void andAlongThePath();
    void deletionLock_data();
    void deletionLock();
    void walks();
    void listsAndChanges();
    void freshDatabaseSeeds();
    void failedReloadKeepsTheOldTree_data();
    void failedReloadKeepsTheOldTree();

private:
    void fill();

    // Prepared once for the whole class and removed at the end, since the cases change the tree in
    // memory and not the stored rows. The exception, a renamed table in the reload case, is
    // renamed back there.
    StorageDbFile m_file;
};

// Users: company 1 > group 2 > users 3, 4; company 1 > group 6 > users 7,
// 30, 31. Statuses: 60 the checker acts, 61 the responsible acts, 62 edit
// lock, 63 deletion lock, 64 edit lock where the checker acts. Documents
// 101-104 serve the entry cases; the others carry statuses, links and
// broken chains.
void TestPermissionsMgr::initTestCase()
{
    using StorageUserRows::addEntry;
    // If one of these checks fails, QtTest runs none of the cases, so they can rely on all rows
    // below being present.
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(db.exec("BEGIN"));
    QVERIFY(StorageUserRows::replaceWithAcmeTeam(db));
    // The second group under company 1 gives users whose way up shares the company with users 3
    // and 4 but not group 2.
    QVERIFY(addEntry(db, 6, 1, StorageUserRows::Group, "Sub"));
    for (auto [id, group] : {std::pair<int, int>{3, 2}, {4, 2}, {7, 6}, {30, 6}, {31, 6}})
        QVERIFY(addEntry(db, id, group, StorageUserRows::User, QStringLiteral("user%1").arg(id)));
    // Each tuple is id, receiver and abilities. Receiver 2 lets the checker act and 1 the
    // responsible; ability bit 0x1 locks editing and 0x10 locks deletion. Status 64 has receiver 2
    // and bit 0x1, so its lock has to leave the acting checker alone.
    for (auto [id, receiver, abilities] :
         {std::tuple<int, int, int>{60, 2, 0}, {61, 1, 0}, {62, 0, 0x1}, {63, 0, 0x10}, {64, 2, 0x1}})
        QVERIFY(db.exec(QStringLiteral("INSERT INTO statuses (id, name, receiver, abilities, type, id_schema) "
                                       "VALUES (%1, 's', %2, %3, 1, 0)")
                            .arg(id)
                            .arg(receiver)
                            .arg(abilities)));

    // id, parent, kind, inherits, status, checker, responsible, owner, entry -1
    const QList<std::tuple<int, int, int, int, int, int, int, int, int>> rows{
        {101, -1, Document, 0, 0, 0, 0, 3, -1}, {102, 101, Document, 1, 0, 0, 0, 4, -1},
        {103, -1, Document, 1, 0, 0, 0, 4, -1}, {104, 101, Document, 0, 0, 0, 0, 3, 7},
        {200, -1, Folder, 0, 0, 0, 0, 3, 7},    {201, 200, Document, 1, 64, 30, 0, 3, -1},
        {202, -1, Document, 0, 61, 0, 31, 3, 0}, {203, -1, Document, 0, 60, 30, 0, 3, 0},
        {204, -1, Document, 0, 60, 0, 0, 3, 0}, {205, -1, Document, 0, 0, 2, 0, 3, 1},
        {206, -1, Document, 0, 62, 0, 0, 3, 7}, {207, 208, Document, 1, 61, 0, 31, 3, -1},
        {208, -1, Folder, 0, 62, 0, 0, 3, 7},   {209, -1, Document, 0, 0, 0, 0, 3, 0},
        {210, -1, Document, 0, 62, 0, 0, 3, 0}, {220, -1, Document, 0, 61, 0, 31, 3, 0},
        {221, -1, Link, 0, 0, 0, 0, 3, 0},      {230, -1, Document, 0, 0, 0, 0, 3, 7},
        {231, -1, Link, 0, 0, 0, 0, 3, 7},      {232, 233, Link, 1, 0, 0, 0, 3, -1},
        {233, -1, Folder, 0, 62, 0, 0, 3, 7},   {240, 241, Document, 1, 0, 0, 0, 3, -1},
        {241, -1, Folder, 0, 63, 0, 0, 3, 7},   {242, -1, Document, 0, 0, 0, 0, 3, 7},
        {243, -1, Link, 0, 63, 0, 0, 3, 7},     {250, 999, Document, 0, 0, 0, 0, 3, 7},
        {260, 261, Folder, 1, 0, 0, 0, 3, -1},  {261, 260, Folder, 1, 0, 0, 0, 3, -1},
        {270, -1, BareFolder, 0, 0, 0, 0, 3, 7}};
    // The last column is the mask of the everybody entry, stored under user id -1. A -1 there
    // stores no entry, as for 101, while 0 stores an entry that grants nothing, as for 209.
    for (const auto& [id, parent, kind, inherits, status, checker, responsible, owner, everybody] : rows) {
        QVERIFY(addDocument(db, id, parent, kind, QStringLiteral("d%1").arg(id),
                            {{"parent_perm", inherits},
                             {"status", status},
                             {"checker_id", checker},
                             {"responsible_id", responsible},
                             {"owner", owner}}));
        if (everybody >= 0)
            QVERIFY(addPermission(db, id, -1, everybody));
    }
    // Each row is a link followed by its source. Document 230 has two links on purpose: 231 stands
    // free, while 232 inherits from folder 233 with its edit lock. Link 243 carries a deletion
    // lock that its source 242 does not have.
    QVERIFY(db.execAll({"INSERT INTO doc_links VALUES (221, 220)", "INSERT INTO doc_links VALUES (231, 230)",
                        "INSERT INTO doc_links VALUES (232, 230)", "INSERT INTO doc_links VALUES (243, 242)"}));
    // Stored for an inheriting document: never loaded.
    QVERIFY(addPermission(db, 102, 4, 7));
    QVERIFY(db.exec("COMMIT"));
    // These three caches are filled once, after the commit, and are not reloaded between cases. A
    // case must therefore leave them unchanged; only the permission tree is refilled by init().
    QVERIFY(UsersCache::instance()->init(db.db()));
    QVERIFY(StatusesCache::instance()->init(db.db()));
    QVERIFY(DocumentsCache::instance()->init(db.db()));
}

// QtTest calls this before each case and before each data row. Reloading from the unchanged rows
// drops the entries, parents and root masks that the previous case set in the shared manager.
void TestPermissionsMgr::init()
{
    fill();
}

void TestPermissionsMgr::cleanupTestCase()
{
    m_file.remove();
}

void TestPermissionsMgr::fill()
{
    QVERIFY(manager()->init(m_file.db().db()));
}

// Key 0 is the owner of the document, -1 is everybody, and other keys are user, group or company
// ids. One entry decides: the nearest match is taken and not merged with wider ones. Rights can
// then raise the result.
void TestPermissionsMgr::whoseEntryCounts_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QList<int>>("rights");
    QTest::addColumn<int>("mask");
    // Document 101 belongs to user 3; user 4 is in group 2, user 7 in group
    // 6, both of company 1.
    QTest::newRow("owner: owner entry") << Entries{{0, 7}, {3, 1}, {-1, 1}} << qint64(3) << QList<int>{} << 7;
    // An owner is judged by entry 0 alone. Neither user 3's own 7 nor everybody's 3 is a fallback,
    // so the result is 0.
    QTest::newRow("owner: nothing else") << Entries{{3, 7}, {-1, 3}} << qint64(3) << QList<int>{} << 0;
    QTest::newRow("own entry first") << Entries{{4, 1}, {2, 3}, {1, 7}, {-1, 7}} << qint64(4) << QList<int>{} << 1;
    QTest::newRow("then the group") << Entries{{2, 3}, {1, 7}, {-1, 1}} << qint64(4) << QList<int>{} << 3;
    QTest::newRow("then the company") << Entries{{1, 7}, {-1, 1}} << qint64(7) << QList<int>{} << 7;
    // User 7 goes up through group 6 to company 1. The 7 of group 2 is not on that way, which
    // leaves everybody's 1.
    QTest::newRow("then everybody") << Entries{{2, 7}, {-1, 1}} << qint64(7) << QList<int>{} << 1;
    QTest::newRow("nothing") << Entries{{22, 7}} << qint64(4) << QList<int>{} << 0;
    QTest::newRow("unknown user is no owner") << Entries{{0, 7}, {-1, 1}} << qint64(999) << QList<int>{} << 1;
    // From here on the rights do the work. With no entries at all, rights 0 and 5 give 7 and right
    // 3 gives 1; rights 4 and 58 lift everybody's 1 to 3.
    QTest::newRow("administrator") << Entries{} << qint64(4) << QList<int>{0} << 7;
    QTest::newRow("right 3") << Entries{} << qint64(4) << QList<int>{3} << 1;
    QTest::newRow("right 4") << Entries{{-1, 1}} << qint64(4) << QList<int>{4} << 3;
    QTest::newRow("right 5") << Entries{} << qint64(4) << QList<int>{5} << 7;
    QTest::newRow("right 58") << Entries{{-1, 1}} << qint64(4) << QList<int>{58} << 3;
}

void TestPermissionsMgr::whoseEntryCounts()
{
    QFETCH(Entries, entries);
    QFETCH(qint64, user);
    QFETCH(QList<int>, rights);
    QFETCH(int, mask);
    // The last argument says whether the document inherits. With false, the entries given here are
    // the ones that count for 101.
    manager()->setPermissions(101, permissionsOf(entries), false);
    QCOMPARE(manager()->getPermissionNoLock(101, session(user, rights), false), mask);
    // Document 101 has no status and no links, so asking through the documents cache must give the
    // same mask as asking the manager.
    QCOMPARE(DocumentsCache::instance()->getPermission(101, session(user, rights), false), mask);
}

// The owner entry of inherited entries stands for the owner of the document
// asked about, not of the item that holds them.
void TestPermissionsMgr::inheritanceUpToTheRoot()
{
    // Document 101 belongs to user 3, and 102, which inherits from it, to user 4. For 102 the
    // owner entry thus gives user 4 the mask 3, while user 3 falls through to everybody's 1.
    manager()->setPermissions(101, permissionsOf({{0, 3}, {-1, 1}}), false);
    QCOMPARE(manager()->getPermissionNoLock(102, session(4), false), 3);
    QCOMPARE(manager()->getPermissionNoLock(102, session(3), false), 1);
    QCOMPARE(entriesOf(manager()->getPermissionsList(102)), (Entries{{0, 3}, {-1, 1}}));

    // The first argument is the mask for everybody, the second the mask for the owner. Document
    // 103 inherits at top level and belongs to user 4, who gets 7, while user 3 gets 1.
    manager()->setRootPermission(1, 7);
    QCOMPARE(manager()->getPermissionNoLock(103, session(4), false), 7);
    QCOMPARE(manager()->getPermissionNoLock(103, session(3), false), 1);
    // Id -1 asks about the root itself. It has no owner, so user 3 gets the everybody mask, and
    // only the administrator right raises it to 7.
    QCOMPARE(manager()->getPermissionNoLock(-1, session(3), false), 1);
    QCOMPARE(manager()->getPermissionNoLock(-1, session(3, {0}), false), 7);
    const QList<UserPermission> root = manager()->getPermissionsList(103);
    QCOMPARE(entriesOf(root), (Entries{{-1, 1}, {0, 7}}));
    // The entries 0 and -1 stand for no real user, so the user record of the first one has id 0.
    QCOMPARE(root.first().user.id, qint64(0));
}

// The rows show an order of steps. Acting by status, or right 58, gives 3; an edit lock then cuts
// the mask to 1 unless right 15 is held or the user acts by that status; rights 4 and 5 come after
// the lock and are not cut.
void TestPermissionsMgr::statusRules_data()
{
    QTest::addColumn<qint64>("doc");
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QList<int>>("rights");
    QTest::addColumn<bool>("statusOnly");
    QTest::addColumn<int>("mask");
    QTest::newRow("responsible acts") << qint64(202) << qint64(31) << QList<int>{} << false << 3;
    QTest::newRow("others get the entries") << qint64(202) << qint64(4) << QList<int>{} << false << 0;
    QTest::newRow("checker acts") << qint64(203) << qint64(30) << QList<int>{} << false << 3;
    // Checker 0 means that none is set. It must match neither an ordinary user nor, in the next
    // row, an unknown user who holds right 12.
    QTest::newRow("checker id 0 never matches") << qint64(204) << qint64(7) << QList<int>{} << false << 0;
    QTest::newRow("unknown user with right 12") << qint64(204) << qint64(999) << QList<int>{12} << false << 0;
    // The checker of 205 is group 2, not a person. Right 12 lets its member, user 4, act and get
    // 3; without it, everybody's 1 remains.
    QTest::newRow("checking group, right 12") << qint64(205) << qint64(4) << QList<int>{12} << false << 3;
    QTest::newRow("checking group, no right 12") << qint64(205) << qint64(4) << QList<int>{} << false << 1;
    QTest::newRow("edit lock cuts to reading") << qint64(206) << qint64(4) << QList<int>{} << false << 1;
    QTest::newRow("edit lock, right 15") << qint64(206) << qint64(4) << QList<int>{15} << false << 7;
    // The entries of 210 give 0 and right 58 makes that 3, which the lock cuts to 1. Right 4 in
    // the next row is applied after the lock and keeps its 3.
    QTest::newRow("edit lock takes back right 58") << qint64(210) << qint64(4) << QList<int>{58} << false << 1;
    QTest::newRow("right 4 after the lock") << qint64(210) << qint64(4) << QList<int>{4} << false << 3;
    QTest::newRow("right 5 after the lock") << qint64(206) << qint64(4) << QList<int>{5} << false << 7;
    // Document 201 inherits 7 from folder 200 and its own status 64 locks editing. Checker 30 acts
    // in that status and keeps 7, while user 4 is cut to 1.
    QTest::newRow("checker of a locked item") << qint64(201) << qint64(30) << QList<int>{} << false << 7;
    QTest::newRow("others on a locked item") << qint64(201) << qint64(4) << QList<int>{} << false << 1;
    // Folder 208 passes on 7 together with its lock, which leaves 1 for document 207. User 31 is
    // responsible there and still gets 3.
    QTest::newRow("lock above, responsible below") << qint64(207) << qint64(31) << QList<int>{} << false << 3;
    QTest::newRow("lock above, others") << qint64(207) << qint64(4) << QList<int>{} << false << 1;
    QTest::newRow("status only: responsible") << qint64(202) << qint64(31) << QList<int>{} << true << 3;
    // Asking for statuses only leaves the entries out: everybody's 7 on 206 does not help, and the
    // answer is -1 instead of a mask. Right 3 changes nothing here, whereas right 58 still gives
    // 3.
    QTest::newRow("status only: nothing granted") << qint64(206) << qint64(4) << QList<int>{} << true << -1;
    QTest::newRow("status only: right 3 too late") << qint64(206) << qint64(4) << QList<int>{3} << true << -1;
    QTest::newRow("status only: right 58") << qint64(209) << qint64(4) << QList<int>{58} << true << 3;
    QTest::newRow("link judged by its source") << qint64(221) << qint64(31) << QList<int>{} << false << 3;
    QTest::newRow("link, others") << qint64(221) << qint64(4) << QList<int>{} << false << 0;
    // Link 232 lies in locked folder 233, and the lock reaches source 230 through it. The other
    // link, 231, is judged by that source, so its own 7 becomes 1 as well.
    QTest::newRow("link, lock over another link") << qint64(231) << qint64(4) << QList<int>{} << false << 1;
    QTest::newRow("source, lock over its link") << qint64(230) << qint64(4) << QList<int>{} << false << 1;
}

void TestPermissionsMgr::statusRules()
{
    QFETCH(qint64, doc);
    QFETCH(qint64, user);
    QFETCH(QList<int>, rights);
    QFETCH(bool, statusOnly);
    QFETCH(int, mask);
    LogCapture log;
    QCOMPARE(DocumentsCache::instance()->getPermission(doc, session(user, rights), statusOnly), mask);
    // A status-only question without a grant logs one error. The other rows must log none,
    // including those whose mask is 0.
    QCOMPARE(log.errorCount("permission none"), statusOnly && mask == -1 ? 1 : 0);
}

// What opens a folder outside a user's root: the entries, the statuses and
// right 58 count, the rights that open every document do not.
void TestPermissionsMgr::entriesPermission_data()
{
    QTest::addColumn<qint64>("doc");
    QTest::addColumn<qint64>("user");
    QTest::addColumn<QList<int>>("rights");
    QTest::addColumn<int>("mask");
    QTest::newRow("entries grant") << qint64(104) << qint64(4) << QList<int>{} << 7;
    QTest::newRow("responsible acts") << qint64(202) << qint64(31) << QList<int>{} << 3;
    // Everybody's entry on 209 is 0. Here that is reported as -1, no grant, where the ordinary
    // question answers 0.
    QTest::newRow("nothing granted") << qint64(209) << qint64(4) << QList<int>{} << -1;
    QTest::newRow("right 3 alone") << qint64(209) << qint64(4) << QList<int>{3} << -1;
    QTest::newRow("right 5 alone") << qint64(209) << qint64(4) << QList<int>{5} << -1;
    QTest::newRow("right 58") << qint64(209) << qint64(4) << QList<int>{58} << 3;
    // Right 5 only widens what is already granted: 3 from acting as responsible becomes 7 here,
    // while the same right on 209 still yields -1.
    QTest::newRow("right 5 widens a grant") << qint64(202) << qint64(31) << QList<int>{5} << 7;
    QTest::newRow("administrator") << qint64(209) << qint64(4) << QList<int>{0} << 7;
    QTest::newRow("unknown document") << qint64(555) << qint64(4) << QList<int>{} << -1;
}

void TestPermissionsMgr::entriesPermission()
{
    QFETCH(qint64, doc);
    QFETCH(qint64, user);
    QFETCH(QList<int>, rights);
    QFETCH(int, mask);
    QCOMPARE(manager()->getEntriesPermissionNoLock(doc, session(user, rights)), mask);
}

// A folder giving 1 above a document giving 7 yields 1; every level counts
// with its own inheritance and statuses.
void TestPermissionsMgr::andAlongThePath()
{
    manager()->setPermissions(101, permissionsOf({{-1, 1}}), false);
    // Document 104 gives 7 by its own entry and 101 above it gives 1, so 7 & 1 = 1.
    QCOMPARE(manager()->getPermission(104, session(4)), 1);
    // User 31 gets 3 on 207 itself, but locked folder 208 gives him 1, and 3 & 1 = 1. In the next
    // check both 201 and folder 200 give user 30 the mask 7.
    QCOMPARE(manager()->getPermission(207, session(31)), 1);
    QCOMPARE(manager()->getPermission(201, session(30)), 7);
    manager()->setRootPermission(3, 7);
    // For the root the path answer is the everybody mask, 3, even for an administrator. The
    // single-level call gives an administrator 7 there.
    QCOMPARE(manager()->getPermission(-1, session(4, {0})), 3);
    // A node missing on the way: the path answer fails, the single level not.
    QCOMPARE(manager()->getPermission(250, session(4)), PermissionsMgr::kNotInTree);
    // Document 250 holds its own entries, so its missing parent 999 does not matter when one level
    // is asked.
    QCOMPARE(manager()->getPermissionNoLock(250, session(4), false), 7);
    QCOMPARE(manager()->getPermission(555, session(4, {0})), PermissionsMgr::kNotInTree);
    // The administrator right answers 7 even for an id without a node, but the path answer above
    // still fails. Callers who need to know that the item exists cannot rely on this call.
    QCOMPARE(manager()->getPermissionNoLock(555, session(4, {0}), false), 7);
    QCOMPARE(manager()->getPermissionNoLock(555, session(4), false), PermissionsMgr::kNotInTree);
    // Bare folders have no node.
    QCOMPARE(manager()->getPermissionNoLock(270, session(4), false), PermissionsMgr::kNotInTree);
    // An inheriting cycle has no source.
    QCOMPARE(manager()->getPermission(260, session(4)), PermissionsMgr::kNotInTree);
    // 260 and 261 inherit from each other, so the search for entries must stop by itself and
    // report that there is no source.
    QCOMPARE(manager()->getPermissionNoLock(260, session(4), false), PermissionsMgr::kNotInTree);
    QVERIFY(manager()->getPermissionsList(260).isEmpty());
}

void TestPermissionsMgr::deletionLock_data()
{
    QTest::addColumn<qint64>("doc");
    QTest::addColumn<QList<int>>("rights");
    QTest::addColumn<bool>("locked");
    QTest::newRow("locked folder above") << qint64(240) << QList<int>{} << true;
    QTest::newRow("the locked folder") << qint64(241) << QList<int>{} << true;
    // Right 15 lifts the deletion lock just as it lifts the edit lock.
    QTest::newRow("right 15") << qint64(240) << QList<int>{15} << false;
    QTest::newRow("administrator") << qint64(240) << QList<int>{0} << false;
    QTest::newRow("nothing locked") << qint64(242) << QList<int>{} << false;
    // Status 63 on link 243 itself does not count, and its source 242 has no lock.
    QTest::newRow("links aside") << qint64(243) << QList<int>{} << false;
    QTest::newRow("no node") << qint64(555) << QList<int>{} << false;
    QTest::newRow("cycle") << qint64(260) << QList<int>{} << false;
}

void TestPermissionsMgr::deletionLock()
{
    QFETCH(qint64, doc);
    QFETCH(QList<int>, rights);
    QFETCH(bool, locked);
    // True means that a deletion lock stands in the way, not that access is given. An unknown id
    // or a cycle therefore answers false, as if nothing were locked.
    QCOMPARE(manager()->checkSubtreeAccess(doc, session(4, rights)), locked);
}

void TestPermissionsMgr::walks()
{
    QVERIFY(manager()->isAncestor(200, 201));
    // An item counts as its own ancestor, so a caller need not compare the two ids first.
    QVERIFY(manager()->isAncestor(201, 201));
    QVERIFY(!manager()->isAncestor(201, 200));
    QVERIFY(!manager()->isAncestor(200, -1));
    // The way up meets an item the tree does not know, or comes round.
    QVERIFY(manager()->isAncestor(1, 250));
    // Id 1 is on neither path. A way up that cannot reach the root answers true: 250 stops at the
    // absent 999, and 260 and 261 lead back to each other.
    QVERIFY(manager()->isAncestor(1, 260));

    QList<qint64> below = manager()->getDescendants(101);
    // The order among siblings is not part of the result, so it is sorted away here.
    std::sort(below.begin(), below.end());
    QCOMPARE(below, (QList<qint64>{102, 104}));
    // The move must also update the children of the new parent, because 240 is then expected among
    // the descendants of 101.
    manager()->setParent(240, 102);
    below = manager()->getDescendants(101);
    QCOMPARE(below.size(), 3);
    // Each child comes before its own sub-tree.
    QVERIFY(below.indexOf(102) < below.indexOf(240));
    // In a cycle the walk down lists 261 once and does not return to its start.
    QCOMPARE(manager()->getDescendants(260), QList<qint64>{261});
    QVERIFY(manager()->getDescendants(555).isEmpty());
    // What is taken out is no way down any more.
    manager()->removeDocument(102);
    // Document 240 still names 102 as its parent, but the way to it led through the removed node,
    // so only 104 is left.
    QCOMPARE(manager()->getDescendants(101), QList<qint64>{104});
}

void TestPermissionsMgr::listsAndChanges()
{
    // Stored rows of an inheriting document are not loaded.
    QVERIFY(manager()->getDocPermissions(102).isEmpty());
    // With true the document keeps the new entries but goes on inheriting. getDocPermissions()
    // shows them, while user 3 below gets 7 from document 101 and not 3 from this list.
    manager()->setPermissions(102, permissionsOf({{4, 1}, {-1, 3}}), true);
    QCOMPARE(manager()->getDocPermissions(102), (Entries{{4, 1}, {-1, 3}}));
    manager()->setPermissions(101, permissionsOf({{-1, 7}}), false);
    QCOMPARE(manager()->getPermissionNoLock(102, session(3), false), 7);
    QList<UserPermission> later = permissionsOf({{3, 1}});
    // User 3 is listed twice, with 1 and then 3. The later entry wins, and the list read back
    // holds one entry for him.
    later << permissionsOf({{3, 3}});
    manager()->setPermissions(102, later, false);
    QCOMPARE(manager()->getPermissionNoLock(102, session(3), false), 3);
    const QList<UserPermission> listed = manager()->getPermissionsList(102);
    QCOMPARE(listed.size(), 1);
    // The list carries full user records looked up by id, although only the id and the mask were
    // passed in.
    QCOMPARE(listed.first().user.login, QStringLiteral("user3"));

    manager()->setRootPermission(7, 7);
    manager()->setPermissions(104, permissionsOf({{3, 1}, {4, 1}, {-1, 1}}), false);
    // Fewer keys than entries, then more.
    manager()->removeUsers({3});
    QCOMPARE(manager()->getDocPermissions(104), (Entries{{4, 1}, {-1, 1}}));
    // Id 77 has no entry and is passed over. Removing -1 clears everybody's entry on the document.
    manager()->removeUsers({4, -1, 77});
    QVERIFY(manager()->getDocPermissions(104).isEmpty());
    // Document 103 has no entries of its own and belongs to user 4, so this 7 shows that removing
    // users left the root masks alone.
    QCOMPARE(manager()->getPermissionNoLock(103, session(4), false), 7);

    // Changing an unknown id must not create a node for it; both calls are simply without effect.
    manager()->setParent(555, 101);
    manager()->setPermissions(555, permissionsOf({{-1, 7}}), false);
    QVERIFY(manager()->getDocPermissions(555).isEmpty());

    DocInfo added;
    added.id = 300;
    added.parent_id = 102;
    added.owner = 4;
    added.parent_perm = true;
    manager()->addDocument(added);
    QCOMPARE(manager()->getDescendants(102), QList<qint64>{300});
    manager()->removeDocument(102);
    // Once 102 is gone, 300 has lost both its path and the source of its entries, so the single
    // level fails too. That differs from 250, whose own entries still answer.
    QCOMPARE(manager()->getPermission(300, session(4)), PermissionsMgr::kNotInTree);
    QCOMPARE(manager()->getPermissionNoLock(300, session(4), false), PermissionsMgr::kNotInTree);
}

// A fresh database: the root rows give every inheriting top-level document
// full access to its owner and to everybody.
void TestPermissionsMgr::freshDatabaseSeeds()
{
    // User 4 owns 103 and gets the owner mask; user 7 in the next check gets the everybody mask.
    // The root masks set by earlier cases are gone because init() has reloaded the tree.
    QCOMPARE(manager()->getPermissionNoLock(103, session(4), false), 7);
    QCOMPARE(manager()->getPermissionNoLock(103, session(7), false), 7);
    QCOMPARE(manager()->getPermission(-1, session(7)), 7);
}

void TestPermissionsMgr::failedReloadKeepsTheOldTree_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<QString>("message");
    QTest::newRow("no database file") << false << "db is null";
    QTest::newRow("permissions unreadable") << true << "permissions cache not refilled";
}

void TestPermissionsMgr::failedReloadKeepsTheOldTree()
{
    QFETCH(bool, withFile);
    QFETCH(QString, message);
    // No entries are stored for 101, so user 4 would get 0 from a new tree. This change in memory
    // makes the old tree recognisable by its 3.
    manager()->setPermissions(101, permissionsOf({{-1, 3}}), false);
    LogCapture log;
    if (withFile) {
        // Renaming the table makes the permissions unreadable without losing rows. It has to be
        // renamed back, since the next init() reads it again.
        QVERIFY(m_file.db().exec("ALTER TABLE doc_permissions RENAME TO gone"));
        QVERIFY(!manager()->init(nullptr));
        QVERIFY(m_file.db().exec("ALTER TABLE gone RENAME TO doc_permissions"));
    } else {
        QTemporaryDir elsewhere;
        const QString home = QDir::currentPath();
        // Without a handle the manager opens the database itself, starting from the current
        // directory. An empty directory thus stands for a missing file, and the old one must be
        // restored before the temporary directory is deleted.
        QDir::setCurrent(elsewhere.path());
        QVERIFY(!manager()->init(nullptr));
        QDir::setCurrent(home);
    }
    QCOMPARE(log.errorCount(message), 1);
    QCOMPARE(manager()->getPermissionNoLock(101, session(4), false), 3);
    // Inheritance and status rules must also survive: checker 30 still gets the 7 that 201 takes
    // from folder 200.
    QCOMPARE(manager()->getPermissionNoLock(201, session(30), false), 7);
}

QTEST_GUILESS_MAIN(TestPermissionsMgr)
#include "tst_permissionsmgr.moc"
