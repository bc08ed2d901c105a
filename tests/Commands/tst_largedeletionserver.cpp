// Deletions whose work grows with the data, sent to the real server's
// command port: a chain of folders nested deep and a folder of many
// documents. Other clients are answered while either runs, and the deletion
// then leaves nothing of the tree in the storage file nor in the storage
// folder. The check of a deletion runs beside other requests: two deletions
// of one folder sent together delete it once.
#include "commandclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "waitmargin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

#include <memory>

namespace {

const int kDepth = 20000;
const int kDocuments = 60000;
// Rooted's own folder, with full access for Rooted; everything below
// inherits it.
const qint64 kOwn = 1101;
const qint64 kChainTop = 100000;
const qint64 kBigFolder = 1102;
const qint64 kFirstDocument = 200000;
// A neighbour of both, which stays.
const qint64 kKept = 1103;
// A folder of documents of one row each, deleted twice at once.
const qint64 kRowsFolder = 1104;
const qint64 kFirstRow = 300000;
const int kRowDocuments = 2000;
// Documents with a version file in the storage folder.
const int kWithFiles = 20;
// A login queued behind the deletion would wait for all of it: one to four
// seconds, three to nine on a busy machine of two cores, where the command
// thread's own slices of it hold a login up to 1.3 s. A login may take longer
// than alone by this, and by less than three quarters of the deletion's own
// time.
const qint64 kMarginMs = 2500;
const int kWorkMs = 60000;

// A version and a history row for each row of kind 1.
bool addVersionsAndHistory(const StorageSchemaTestDb& db)
{
    return db.execAll({QStringLiteral("INSERT INTO doc_versions (doc_id, version, author, date, comment, type) "
                                      "SELECT id, 1, 0, '20240311094500', 'first', 1 FROM documents WHERE type = 1"),
                       QStringLiteral("INSERT INTO doc_history (doc_id, user_id, date, type, params) "
                                      "SELECT id, 0, '20240311094500', 1, '' FROM documents WHERE type = 1")});
}

// The last documents of the folder and the neighbour.
QList<qint64> withFiles()
{
    QList<qint64> ids{kKept};
    for (qint64 id = kFirstDocument + kDocuments - kWithFiles; id < kFirstDocument + kDocuments; ++id)
        ids << id;
    return ids;
}

QString versionFile(qint64 id)
{
    return QStringLiteral("storage/%1_1.ver").arg(id);
}

} // namespace

class tst_LargeDeletionServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void loginsAreAnsweredWhileTheDeletionRuns_data();
    void loginsAreAnsweredWhileTheDeletionRuns();
    void folderDeletedTwiceAtOnceGoesOnce();

private:
    int count(const QString& sql) const { return m_file.db().value(sql).toInt(); }
    int countBelow(qint64 top) const;

    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    QString m_rooted;
};

void tst_LargeDeletionServer::initTestCase()
{
    using namespace StorageDocRows;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(SessionUsers::write(db));
    QVERIFY(addOwnFolder(db, kOwn, SessionUsers::kRooted, 7));
    QVERIFY(addDocument(db, kBigFolder, kOwn, Folder, "big"));
    QVERIFY(addDocument(db, kKept, kOwn, Document, "kept"));
    QVERIFY(addNumberedRows(db, kChainTop, kDepth, kOwn, Folder, true, QStringLiteral("row ")));
    QVERIFY(addNumberedRows(db, kFirstDocument, kDocuments, kBigFolder, Document, false, QStringLiteral("row ")));
    QVERIFY(addVersionsAndHistory(db));
    QVERIFY(addDocument(db, kRowsFolder, kOwn, Folder, "rows"));
    QVERIFY(addNumberedRows(db, kFirstRow, kRowDocuments, kRowsFolder, Estimate, false, QStringLiteral("row ")));
    QVERIFY(db.execAll({QStringLiteral("UPDATE documents SET rows = 1 WHERE id >= %1").arg(kFirstRow),
                        QStringLiteral("UPDATE documents SET rows = %1 WHERE id IN (%2, %3)")
                            .arg(kRowDocuments)
                            .arg(kOwn)
                            .arg(kRowsFolder)}));
    QVERIFY(QDir().mkpath(QStringLiteral("storage")));
    for (qint64 id : withFiles()) {
        QFile file(versionFile(id));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    m_ports = useFreePorts();
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    m_rooted = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Rooted"));
    QVERIFY(!m_rooted.isEmpty());
}

// A stop that is not a clean exit (a crash on the way) fails here.
void tst_LargeDeletionServer::cleanupTestCase()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

int tst_LargeDeletionServer::countBelow(qint64 top) const
{
    return StorageDocRows::countSubtree(m_file.db(), top);
}

void tst_LargeDeletionServer::loginsAreAnsweredWhileTheDeletionRuns_data()
{
    QTest::addColumn<qint64>("top");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("lastId");

    QTest::newRow("chain of folders") << kChainTop << kDepth << int(kChainTop + kDepth - 1);
    QTest::newRow("folder of documents") << kBigFolder << kDocuments + 1 << int(kFirstDocument + kDocuments - 1);
}

void tst_LargeDeletionServer::loginsAreAnsweredWhileTheDeletionRuns()
{
    QFETCH(qint64, top);
    QFETCH(int, size);
    QFETCH(int, lastId);
    QCOMPARE(countBelow(top), size);

    const qint64 alone = WaitMargin::alone([this] { return SessionUsers::timedLogin(m_ports.cmd); });
    CommandClient client;
    QVERIFY(client.connectTo(m_ports.cmd));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(client.send(QStringLiteral("<command::delete_doc session_id=\"%1\" id=\"%2\"/>").arg(m_rooted).arg(top)));
    // Logins one after another until the deletion answers.
    QString reply;
    qint64 slowest = 0;
    int logins = 0;
    do {
        const qint64 loginMs = SessionUsers::timedLogin(m_ports.cmd);
        QVERIFY2(loginMs >= 0, "no session");
        slowest = qMax(slowest, loginMs);
        ++logins;
        reply = client.nextReply(0);
    } while (reply.isNull() && clock.elapsed() < kWorkMs);
    if (reply.isNull())
        reply = client.nextReply(kWorkMs);
    const qint64 workMs = clock.elapsed();
    qInfo("%d deleted in %lld ms; %d logins meanwhile, the slowest in %lld ms", size, workMs, logins, slowest);
    QVERIFY_WAIT(alone, slowest, kMarginMs, workMs);

    // The answer lists every deleted id; the storage file and folder follow.
    const QDomElement answer = [&] {
        QDomDocument document;
        document.setContent(reply);
        return document.documentElement();
    }();
    QCOMPARE(answer.tagName(), QStringLiteral("command::delete_doc"));
    const QStringList ids = answer.attribute(QStringLiteral("ids")).split(QLatin1Char(';'));
    QCOMPARE(ids.size(), size);
    QVERIFY(ids.contains(QString::number(top)));
    QVERIFY(ids.contains(QString::number(lastId)));
    QTRY_COMPARE_WITH_TIMEOUT(countBelow(top), 0, 10000);
    // The server's tree has let it go too, its neighbour kept.
    QVERIFY(client.send(QStringLiteral("<command::get_folder_data session_id=\"%1\" id=\"%2\"/>")
                            .arg(m_rooted)
                            .arg(kOwn)));
    const QString listing = client.nextReply(kWorkMs);
    QVERIFY(listing.contains(QStringLiteral("id=\"%1\"").arg(kKept)));
    QVERIFY(!listing.contains(QStringLiteral("id=\"%1\"").arg(top)));
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM documents WHERE id IN (%1, %2)").arg(kOwn).arg(kKept)), 2);
    for (const char* table : {"doc_versions", "doc_history"}) {
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM %1 WHERE doc_id NOT IN (SELECT id FROM documents)")
                           .arg(QLatin1String(table))),
                 0);
    }
    // The files go on a worker once the deletion is stored.
    for (qint64 id : withFiles()) {
        const bool kept = count(QStringLiteral("SELECT count(*) FROM documents WHERE id = %1").arg(id)) == 1;
        QTRY_COMPARE(QFile::exists(versionFile(id)), kept);
    }
}

void tst_LargeDeletionServer::folderDeletedTwiceAtOnceGoesOnce()
{
    const QString request =
        QStringLiteral("<command::delete_doc session_id=\"%1\" id=\"%2\"/>").arg(m_rooted).arg(kRowsFolder);
    CommandClient first;
    CommandClient second;
    QVERIFY(first.connectTo(m_ports.cmd));
    QVERIFY(second.connectTo(m_ports.cmd));
    QVERIFY(first.send(request));
    QVERIFY(second.send(request));
    QStringList answers{ReplyShape::of(first.nextReply(kWorkMs)), ReplyShape::of(second.nextReply(kWorkMs))};
    std::sort(answers.begin(), answers.end(), [](const QString& a, const QString& b) { return a.size() < b.size(); });
    // One deletes it all; the other finds the folder gone, as a deletion of
    // a document that is not there is answered.
    QCOMPARE(answers.first(), QStringLiteral("command::delete_doc ids=%1").arg(kRowsFolder));
    QCOMPARE(answers.last().count(QLatin1Char(';')), kRowDocuments);
    QTRY_COMPARE(countBelow(kRowsFolder), 0);
    // The rows left the folder above once.
    QCOMPARE(count(QStringLiteral("SELECT rows FROM documents WHERE id = %1").arg(kOwn)), 0);
}

QTEST_GUILESS_MAIN(tst_LargeDeletionServer)
#include "tst_largedeletionserver.moc"
