// The document tree copier in process: the caches filled from a storage
// database made by our schema, the copier's group run by the SQL command
// thread, the rows read once the queue is drained.
#include "DocMgr/copyrecord.h"
#include "DocMgr/docmgr.h"
#include "DocMgr/treehold.h"
#include "SQL/queuedwrite.h"
#include "Transfer/doctreecopier.h"
#include "records/rightsmask.h"

#include "cachedstorage.h"
#include "logcapture.h"
#include "storagedocrows.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

// -1
//  +- 1 Folder > 2, 3, 4 documents with a version file each
//  +- 10 Links (rows 3) > 20 link to 2 (rows 3)
const QStringList kTree = {
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
    "VALUES (1, -1, 0, 'Folder', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, rows) "
    "VALUES (2, 1, 1, 'Two', 0, 1, 0, 3)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
    "VALUES (3, 1, 1, 'Three', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
    "VALUES (4, 1, 1, 'Four', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, rows) "
    "VALUES (10, -1, 0, 'Links', 0, 1, 0, 3)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, rows) "
    "VALUES (20, 10, 10, 'Link', 0, 1, 0, 3)",
    "INSERT INTO doc_links VALUES (20, 2)",
    "INSERT INTO doc_versions (doc_id, version, author, date, comment, type, extension, sum, rows) "
    "VALUES (2, 1, 5, '20240101100000', 'two', 1, 'doc', '1', 0)",
    "INSERT INTO doc_versions (doc_id, version, author, date, comment, type, extension, sum, rows) "
    "VALUES (3, 1, 5, '20240101100000', 'three', 1, 'doc', '1', 0)",
    "INSERT INTO doc_versions (doc_id, version, author, date, comment, type, extension, sum, rows) "
    "VALUES (4, 1, 5, '20240101100000', 'four', 1, 'doc', '1', 0)",
};
const qint64 kLastFixtureId = 20;

SessionUserInfo administrator()
{
    SessionUserInfo session;
    session.id = 7;
    session.rightsMask = QStringLiteral("1") + QString(RightsMask::Length - 1, QLatin1Char('0'));
    return session;
}

// Runs the copy of source under parent as the command does: one group, one
// transaction, stored whatever the copy's outcome; the source held as the
// command holds it, unless the caller holds it already.
DocTreeCopier::Result copyTree(qint64 source, qint64 parent, int allowedDocuments, QList<qint64>* created,
                               TreeHold* held = nullptr)
{
    ExpandedDocInfo record;
    DocumentsCache::instance()->getDocument(source, record);
    int asked = 0;
    TreeHold own;
    if (!held && !own.hold(source, TreeHold::ReadSubtree))
        return DocTreeCopier::Failed;
    QueuedWrite::Unit unit(nullptr);
    CopyRecord files;
    DocTreeCopier copier(administrator(), unit.group(), held ? *held : own, files,
                         [&] { return ++asked > allowedDocuments; });
    const DocTreeCopier::Result result = copier.copyDocument(record, parent, 0);
    *created = copier.createdIds();
    unit.finish();
    files.settle();
    return result;
}

} // namespace

class tst_DocTreeCopier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void stopKeepsWhatWasCopied_data();
    void stopKeepsWhatWasCopied();
    void nestedLinkCountsItsRowsOnce();
    void leavesOutWhatADeletionTakes_data();
    void leavesOutWhatADeletionTakes();
    void sourcesAreReadForTheWholeTree();

private:
    CachedStorage m_storage;
};

void tst_DocTreeCopier::initTestCase()
{
    QVERIFY(m_storage.start());
}

void tst_DocTreeCopier::init()
{
    QVERIFY(m_storage.reset(kTree));
    QVERIFY(QDir().mkpath(QStringLiteral("storage/temp")));
    for (qint64 id : {2, 3, 4}) {
        QFile file(DocMgr::versionFilePath(id, 1));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("version of " + QByteArray::number(id));
    }
}

void tst_DocTreeCopier::cleanupTestCase()
{
    m_storage.stop();
}

void tst_DocTreeCopier::stopKeepsWhatWasCopied_data()
{
    QTest::addColumn<int>("allowed");
    QTest::addColumn<int>("made");
    QTest::addColumn<bool>("stopped");

    QTest::newRow("stopped at once: nothing") << 0 << 0 << true;
    QTest::newRow("stopped after the folder and one document") << 2 << 2 << true;
    QTest::newRow("not stopped: everything") << 100 << 4 << false;
}

void tst_DocTreeCopier::stopKeepsWhatWasCopied()
{
    QFETCH(int, allowed);
    QFETCH(int, made);
    QFETCH(bool, stopped);

    QList<qint64> created;
    const DocTreeCopier::Result result = copyTree(1, -1, allowed, &created);
    drainSqlQueue();
    QCOMPARE(result == DocTreeCopier::Stopped, stopped);
    QCOMPARE(created.size(), made);

    const StorageSchemaTestDb& db = m_storage.db();
    QCOMPARE(db.value(QStringLiteral("SELECT count(*) FROM documents WHERE id > %1").arg(kLastFixtureId)).toInt(),
             made);
    // Every copied document is whole: in the cache, with its version row and
    // its file.
    for (qint64 id : qAsConst(created)) {
        QVERIFY(CachedStorage::holds(id));
        if (CachedStorage::record(id).type != DocInfo::Document)
            continue;
        QCOMPARE(db.value(QStringLiteral("SELECT count(*) FROM doc_versions WHERE doc_id = %1").arg(id)).toInt(), 1);
        QVERIFY(QFile::exists(DocMgr::versionFilePath(id, 1)));
    }
}

void tst_DocTreeCopier::nestedLinkCountsItsRowsOnce()
{
    QList<qint64> created;
    QCOMPARE(copyTree(10, 1, 100, &created), DocTreeCopier::Copied);
    drainSqlQueue();
    QCOMPARE(created.size(), 2);
    const StorageSchemaTestDb& db = m_storage.db();
    // The copied folder carries the source folder's count, which holds the
    // link's rows already; the command adds the copy's rows above it.
    QCOMPARE(db.value(QStringLiteral("SELECT rows FROM documents WHERE id = %1").arg(created.first())).toInt(), 3);
    QCOMPARE(CachedStorage::record(created.first()).rows, qint16(3));
    QCOMPARE(db.value(QStringLiteral("SELECT rows FROM documents WHERE id = 1")).toInt(), 0);
    QCOMPARE(db.value(QStringLiteral("SELECT src_id FROM doc_links WHERE link_id = %1").arg(created.last())).toInt(),
             2);
}

void tst_DocTreeCopier::leavesOutWhatADeletionTakes_data()
{
    QTest::addColumn<QList<qint64>>("taken");
    QTest::addColumn<qint64>("source");
    QTest::addColumn<bool>("copyFirst");
    QTest::addColumn<QStringList>("copied");

    QTest::newRow("a document of the folder") << QList<qint64>{3} << qint64(1) << false
                                              << QStringList{"Folder", "Two", "Four"};
    // A deletion of a document takes the links to it too.
    QTest::newRow("the source of a link in the folder")
        << QList<qint64>{2, 20} << qint64(10) << false << QStringList{"Links"};
    // The deletion waits for it.
    QTest::newRow("a copy begun before the deletion")
        << QList<qint64>{3} << qint64(1) << true << QStringList{"Folder", "Two", "Three", "Four"};
}

// A deletion under way has marked what it takes: a copy begun after it
// leaves that out, as if it were gone already.
void tst_DocTreeCopier::leavesOutWhatADeletionTakes()
{
    QFETCH(QList<qint64>, taken);
    QFETCH(qint64, source);
    QFETCH(bool, copyFirst);
    QFETCH(QStringList, copied);

    TreeHold hold;
    if (copyFirst)
        QVERIFY(hold.hold(source, TreeHold::ReadSubtree));
    TreeHold::Deletion deletion;
    {
        const TreeHold::DeletionGate gate;
        QCOMPARE(deletion.claim(gate, QSet<qint64>(taken.cbegin(), taken.cend()), this, [] {}),
                 copyFirst ? TreeHold::Deletion::ReadsUnderWay : TreeHold::Deletion::Clear);
    }
    if (!copyFirst)
        QVERIFY(hold.hold(source, TreeHold::ReadSubtree));
    QList<qint64> created;
    QCOMPARE(copyTree(source, -1, 100, &created, &hold), DocTreeCopier::Copied);
    drainSqlQueue();
    QStringList names;
    for (qint64 id : qAsConst(created))
        names << CachedStorage::record(id).name;
    QCOMPARE(names, copied);
    QCOMPARE(m_storage.db().value(QStringLiteral("SELECT count(*) FROM documents WHERE id > %1").arg(kLastFixtureId))
                 .toInt(),
             copied.size());
}

// However many documents the tree holds, what the copy takes of them besides
// the documents cache (their versions, histories and acts) is read a few
// times for the whole tree, never on a connection per document; and every
// copy has it all.
void tst_DocTreeCopier::sourcesAreReadForTheWholeTree()
{
    using namespace StorageDocRows;
    const int documents = 300;
    const int estimates = 30;
    const qint64 first = 100;
    const qint64 last = first + documents + estimates - 1;
    const StorageSchemaTestDb& db = m_storage.db();
    QVERIFY(addNumberedRows(db, first, documents, 1, Document, false, QStringLiteral("doc ")));
    QVERIFY(addNumberedRows(db, first + documents, estimates, 1, Estimate, false, QStringLiteral("estimate ")));
    QVERIFY(db.execAll({QStringLiteral("INSERT INTO doc_history (doc_id, user_id, date, type, params) "
                                       "SELECT id, 5, '20240101100000', 1, 'made' FROM documents WHERE id >= %1")
                            .arg(first),
                        QStringLiteral("INSERT INTO doc_acts_info (doc_id, act_no, date_create, sum) "
                                       "SELECT id, 1, '20240101', 10 FROM documents WHERE type = 2 AND id >= %1")
                            .arg(first)}));
    QVERIFY(m_storage.fillCaches());

    LogCapture capture;
    QList<qint64> created;
    QCOMPARE(copyTree(1, -1, 100000, &created), DocTreeCopier::Copied);
    QVERIFY2(capture.count(QStringLiteral("open db")) < 10,
             qPrintable(QString::number(capture.count(QStringLiteral("open db")))));
    drainSqlQueue();
    QCOMPARE(created.size(), 4 + documents + estimates);
    QCOMPARE(db.value(QStringLiteral("SELECT count(*) FROM doc_history WHERE doc_id > %1").arg(last)).toInt(),
             documents + estimates);
    QCOMPARE(db.value(QStringLiteral("SELECT count(*) FROM doc_versions WHERE doc_id > %1").arg(last)).toInt(), 3);
    QCOMPARE(db.value(QStringLiteral("SELECT count(*) FROM doc_acts_info WHERE doc_id IN "
                                     "(SELECT id FROM documents WHERE type = 2 AND id > %1)")
                          .arg(last))
                 .toInt(),
             estimates);
}

QTEST_GUILESS_MAIN(tst_DocTreeCopier)
#include "tst_doctreecopier.moc"
