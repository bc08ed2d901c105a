// The copy of the file channel at the service stop, in process: the caches
// filled from a storage database made by our schema, the file server on
// 127.0.0.1 and the copy held part way by a version file that is a named
// pipe, so that the stop meets it with documents already made.
#include "CmdCreator/cmdcreator.h"
#include "DocMgr/copyrecord.h"
#include "DocMgr/docmgr.h"
#include "records/rightsmask.h"

#include "cachedstorage.h"
#include "filechannelfixture.h"
#include "fileclient.h"
#include "pipegate.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// -1
//  +- 1 Folder > 2 "A", 3 "B": documents with a version file each, A's a
//  |            named pipe that holds the copier until the test writes it
//  +- 4 Target, where the copies go
const QStringList kTree = {
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
    "VALUES (4, -1, 0, 'Target', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
    "VALUES (1, -1, 0, 'Folder', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
    "VALUES (2, 1, 1, 'A', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
    "VALUES (3, 1, 1, 'B', 0, 1, 0)",
    "INSERT INTO doc_versions (doc_id, version, author, date, comment, type, extension, sum, rows) "
    "VALUES (2, 1, 5, '20240101100000', 'a', 1, 'doc', '1', 0)",
    "INSERT INTO doc_versions (doc_id, version, author, date, comment, type, extension, sum, rows) "
    "VALUES (3, 1, 5, '20240101100000', 'b', 1, 'doc', '1', 0)",
};
const qint64 kLastFixtureId = 4;
const qint64 kTarget = 4;
const qint64 kAdministrator = 7;

// The cached copy in the target, then what it holds.
QList<qint64> copies()
{
    DocumentsCache* cache = DocumentsCache::instance();
    QList<qint64> ids;
    for (const DocInfo& top : cache->getChildRecords(kTarget)) {
        ids << top.id;
        for (const DocInfo& below : cache->getChildRecords(top.id))
            ids << below.id;
    }
    return ids;
}

} // namespace

class tst_CopyStop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void copyMetByTheStop_data();
    void copyMetByTheStop();

private:
    CachedStorage m_storage;
};

void tst_CopyStop::initTestCase()
{
    QVERIFY(m_storage.start());
}

void tst_CopyStop::init()
{
    QVERIFY(m_storage.reset(kTree));
    QVERIFY(QDir().mkpath(QStringLiteral("storage/temp")));
    QVERIFY(PipeGate::make(DocMgr::versionFilePath(2, 1)));
    QFile file(DocMgr::versionFilePath(3, 1));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("version of B");
}

void tst_CopyStop::cleanupTestCase()
{
    m_storage.stop();
}

// How the stop meets the copy.
enum class StopMeets { Copies, Answers, LastClose };
Q_DECLARE_METATYPE(StopMeets)

void tst_CopyStop::copyMetByTheStop_data()
{
    QTest::addColumn<StopMeets>("meets");
    QTest::newRow("stopped near the end of the stop's wait: undone whole") << StopMeets::Copies;
    QTest::newRow("ending within the wait: made whole") << StopMeets::Answers;
    // The thread is ended from outside while the copy undoes itself: its
    // answer still leaves before the connection closes.
    QTest::newRow("met by the last close: undone whole") << StopMeets::LastClose;
}

// The stop takes no new request and waits for the copy under way. Stopped
// (when the copies are told to stop, or by the last close, which ends the
// connection's thread meanwhile), the copy ends at its next document:
// nothing of it stays (no row, no cache entry, no version file) and its
// client is told it was not made. Left to end, it is stored whole and
// answered. Either way its connection then closes.
void tst_CopyStop::copyMetByTheStop()
{
    QFETCH(StopMeets, meets);
    const bool stopped = meets != StopMeets::Answers;
    const QString session = openSession(kAdministrator, {RightsMask::Admin});
    TestFileServer server;
    FileClient client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.sendRaw(FileClient::copyFrame(1, 0, kTarget, QStringLiteral("Copy"), session)));
    const QString pipe = DocMgr::versionFilePath(2, 1);
    // A failed check must not leave the copier, and the server's end with it,
    // blocked for good.
    auto unblock = qScopeGuard([&] { QTest::qWaitFor([&] { return PipeGate::release(pipe); }, 1000); });
    // The folder and A are made: the copier is at A's version file.
    QList<qint64> made;
    QTRY_COMPARE((made = copies()).size(), 2);

    QSignalSpy answered(&server.server, &FileServerTcp::requestsAnswered);
    server.server.close();
    server.server.finishRequests();
    if (meets == StopMeets::LastClose) {
        // The close waits for the thread, which waits at the pipe, unless the
        // stop came before the copier opened it.
        std::atomic<bool> closed{false};
        std::thread release([&] { QTest::qWaitFor([&] { return closed || PipeGate::release(pipe); }, 60000); });
        server.server.closeConnections();
        closed = true;
        release.join();
    } else {
        if (stopped)
            server.server.stopCopies();
        // B may be made before A: a stop that comes before the copier opens A's
        // file ends it there, and no one reads the pipe.
        QTRY_VERIFY(PipeGate::release(pipe) || (stopped && answered.count() == 1));
    }
    unblock.dismiss();

    const FileClient::Answer answer = client.nextAnswer();
    QCOMPARE(answer.code, qint16(FileClient::Text));
    QVERIFY(client.waitClosed());
    if (meets != StopMeets::LastClose)
        QTRY_COMPARE(answered.count(), 1);
    drainSqlQueue();
    const int stored = m_storage.db()
                           .value(QStringLiteral("SELECT count(*) FROM documents WHERE id > %1").arg(kLastFixtureId))
                           .toInt();
    if (stopped) {
        QCOMPARE(answer.text(), CmdCreator::informationError(4, true));
        QCOMPARE(stored, 0);
        QCOMPARE(copies(), QList<qint64>());
        QVERIFY(!CachedStorage::holds(made.first()));
        QVERIFY(!QFile::exists(DocMgr::versionFilePath(made.last(), 1)));
    } else {
        QVERIFY2(answer.text().contains(QLatin1String("<command::create_doc ")), qPrintable(answer.text()));
        QCOMPARE(stored, 3);
        QCOMPARE(copies().size(), 3);
    }
    QCOMPARE(QDir(QStringLiteral("storage/temp")).entryList(QDir::Files), QStringList());
    // Stored or undone, nothing is left for a start to clean.
    QCOMPARE(QDir(CopyRecord::folder()).entryList(QDir::Files), QStringList());
}

QTEST_GUILESS_MAIN(tst_CopyStop)
#include "tst_copystop.moc"
