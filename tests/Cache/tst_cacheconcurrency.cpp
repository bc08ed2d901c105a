// Threads that look documents up, list folders, check permissions, change
// the tree and reload the documents, permissions and attributes caches all
// at once: every thread finishes in time (no deadlock in the lock order) and
// every reader always finds the stored documents whole.
#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "records/sessionuserinfo.h"

#include "rightsmasks.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

using namespace StorageDocRows;

using RightsMaskTest::session;

namespace {

const int kFolders = 40;
const int kPerFolder = 25;
const int kReloads = 8;
const int kWaitMs = 30000;

// Folder f has id 1000 + f; its documents 10000 + 100 f + i.
qint64 folderId(int f)
{
    return 1000 + f;
}

qint64 documentId(int f, int i)
{
    return 10000 + 100 * f + i;
}

} // namespace

class TestCacheConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void lookupsPermissionsChangesAndReloads();

private:
    StorageDbFile m_file;
};

// Every folder gives user 3 read and write and everybody reading; its
// documents inherit. User 3 is in group 2 of company 1.
void TestCacheConcurrency::initTestCase()
{
    using StorageUserRows::addEntry;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(db.exec("BEGIN"));
    QVERIFY(StorageUserRows::replaceWithAcmeTeam(db));
    QVERIFY(addEntry(db, 3, 2, StorageUserRows::User, "Ivanov"));
    QVERIFY(addEntry(db, 4, 2, StorageUserRows::User, "Petrov"));
    QVERIFY(db.exec("INSERT INTO doc_attributes (id, name, type, doc_types, params) VALUES (1, 'a', 2, '1;', '5')"));
    for (int f = 0; f < kFolders; ++f) {
        QVERIFY(addDocument(db, folderId(f), -1, Folder, QStringLiteral("folder %1").arg(f), {{"parent_perm", 0}}));
        QVERIFY(addPermission(db, folderId(f), 3, 3));
        QVERIFY(addPermission(db, folderId(f), -1, 1));
        for (int i = 0; i < kPerFolder; ++i)
            QVERIFY(addDocument(db, documentId(f, i), folderId(f), Document, QStringLiteral("doc %1").arg(i)));
    }
    QVERIFY(db.exec("COMMIT"));
    QVERIFY(UsersCache::instance()->init(db.db()));
    QVERIFY(StatusesCache::instance()->init(db.db()));
    QVERIFY(PermissionsMgr::instance()->init(db.db()));
    QVERIFY(DocumentsCache::instance()->init(db.db()));
    QVERIFY(DocAttrsCache::instance()->init(db.db()));
}

void TestCacheConcurrency::cleanupTestCase()
{
    m_file.remove();
}

void TestCacheConcurrency::lookupsPermissionsChangesAndReloads()
{
    DocumentsCache* documents = DocumentsCache::instance();
    PermissionsMgr* permissions = PermissionsMgr::instance();
    std::atomic_bool reloading{true};
    std::atomic_int faults{0};
    auto expect = [&faults](bool holds) {
        if (!holds)
            ++faults;
    };

    QList<std::function<void()>> work;
    // Lookups of stored documents, their paths and their folders.
    for (int t = 0; t < 3; ++t) {
        work << [&, t] {
            for (int round = 0; reloading || round < 50; ++round) {
                const int f = (round + t) % kFolders;
                DocInfo document;
                expect(documents->getDocument(documentId(f, round % kPerFolder), document));
                expect(document.parent_id == folderId(f));
                QString path;
                expect(documents->getPath(document.id, path, false));
                expect(path == QStringLiteral("folder %1/doc %2").arg(f).arg(round % kPerFolder));
                expect(documents->getAncestors(document.id) == QList<qint64>{folderId(f), -1});
                expect(documents->getChildRecords(folderId(f)).size() >= kPerFolder);
                documents->fillBreadCrumbs(document);
            }
        };
    }
    // Permission checks, locked and unlocked entry points alike.
    for (int t = 0; t < 2; ++t) {
        work << [&, t] {
            for (int round = 0; reloading || round < 50; ++round) {
                const int f = (round * 7 + t) % kFolders;
                const qint64 id = documentId(f, round % kPerFolder);
                expect(documents->getPermission(id, session(3), false) == 3);
                expect(permissions->getPermission(id, session(3)) == 3);
                expect(permissions->getPermission(id, session(4)) == 1);
                expect(permissions->getPermissionNoLock(id, session(4, {4}), false) == 3);
                expect(!permissions->checkSubtreeAccess(id, session(4)));
                expect(permissions->isAncestor(folderId(f), id));
                expect(permissions->getPermissionsList(id).size() == 2);
                permissions->getDescendants(folderId(f));
            }
        };
    }
    // Listings completed for an answer, the document-info lists and the
    // searches, some with database reads of their own.
    work << [&] {
        for (int round = 0; reloading || round < 50; ++round) {
            const int f = round % kFolders;
            QList<DocInfo> listed = documents->getFolderContents(folderId(f), session(3));
            expect(listed.size() >= kPerFolder);
            documents->addAttrTexts(listed, session(3));
            expect(documents->getChildrenInfo(folderId(f)).size() >= kPerFolder);
            documents->getDocLinksInfo(documentId(f, 0), session(3));
            documents->getDocSubscribers(documentId(f, 0));
            documents->getFolderContents(DocumentsCache::ToAgree, session(3));
            documents->findDocs(DocumentsCache::WaitingForUser, 3);
            documents->getDocsForCheckNotification();
        }
    };
    // Changes: new documents with their defaults, permissions of new
    // folders, subscriptions of users that go.
    work << [&] {
        for (int round = 0; reloading || round < 50; ++round) {
            DocInfo folder;
            folder.type = Folder;
            folder.parent_id = folderId(round % kFolders);
            folder.name = QStringLiteral("new %1").arg(round);
            documents->addDocument(folder);
            UserPermission reader;
            reader.user_id = 4;
            reader.mask = 7;
            permissions->setPermissions(folder.id, {reader}, false);
            permissions->setParent(folder.id, folderId((round + 1) % kFolders));
            DocAttrsCache::instance()->makeDefaultValues(documentId(round % kFolders, 0));
            documents->removeUsersFromSubscriptions({999});
        }
    };
    // Reloads of every cache, each on a connection of its own.
    work << [&] {
        for (int round = 0; round < kReloads; ++round) {
            expect(permissions->init(nullptr));
            expect(StatusesCache::instance()->init(nullptr));
            expect(documents->init(nullptr));
            expect(DocAttrsCache::instance()->init(nullptr));
        }
        reloading = false;
    };

    std::vector<std::unique_ptr<QThread>> threads;
    for (const std::function<void()>& job : qAsConst(work)) {
        threads.emplace_back(QThread::create(job));
        threads.back()->start();
    }
    const QDeadlineTimer deadline(kWaitMs);
    for (const std::unique_ptr<QThread>& thread : threads) {
        // A thread stuck on a lock cannot be ended; the process must stop.
        if (!thread->wait(deadline))
            qFatal("the cache threads did not finish within %d ms: a deadlock", kWaitMs);
    }
    QCOMPARE(faults.load(), 0);
}

QTEST_GUILESS_MAIN(TestCacheConcurrency)
#include "tst_cacheconcurrency.moc"
