// A copy over the file channel and a deletion on the command channel that
// meet in one folder, on the real server: a copy into the folder being
// deleted and a copy out of it, the two requests answered one after the
// other in both orders and sent together in both orders, several times.
// Whichever wins, the loser says so, every stored document hangs in the
// tree, and every version file in the storage folder belongs to a stored
// version. A reader's copies of the owner's folder never keep the owner's
// deletion out: one held open by the test is waited for, and copies sent
// again and again meanwhile do not starve it.
#include "commandclient.h"
#include "fileclient.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"

#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Rooted's own folder, with full access for Rooted and for the owner of
// each document; everything below inherits it.
const qint64 kOwn = 1101;
// A tree to copy: a folder of documents with a version file each, some of
// them in a sub-folder, enough for the copy to take a while. kSource is
// copied into the folders that are deleted; the trees from kFirstDoomedTree
// on are copied out of while they are deleted; the empty folders from
// kFirstDoomedFolder on are copied into.
const qint64 kSource = 1200;
const int kDocuments = 80;
const qint64 kTreeStep = 1000;
const qint64 kFirstDoomedTree = 10000;
const qint64 kFirstDoomedFolder = 2000;
// Requests sent together meet in so many rounds.
const int kRounds = 4;
// Rounds of all rows of either way.
const int kDoomed = 2 + 2 * kRounds;
// Eve reads everything in Rooted's folder and copies it into her own.
const qint64 kEve = 106;
const qint64 kEveFolder = 1150;
// Trees of Rooted's that Eve copies while Rooted deletes them, or a
// document of them.
const qint64 kFirstSharedTree = 50000;
const int kSharedTrees = 4;
// Eve's connections that copy one after another.
const int kReaders = 8;

enum Order {
    DeletionAnsweredFirst,
    CopyAnsweredFirst,
    DeletionSentFirst,
    CopySentFirst,
};

bool addTree(const StorageSchemaTestDb& db, qint64 top, const QString& name)
{
    using namespace StorageDocRows;
    const qint64 sub = top + 1;
    if (!addDocument(db, top, kOwn, Folder, name) || !addDocument(db, sub, top, Folder, "sub"))
        return false;
    for (int i = 0; i < kDocuments; ++i) {
        const qint64 id = top + 2 + i;
        QFile file(QStringLiteral("storage/%1_1.ver").arg(id));
        if (!addDocument(db, id, i % 4 == 0 ? sub : top, Document, "doc " + QString::number(i))
            || !db.insertRow("doc_versions", {{"doc_id", id}, {"version", 1}, {"author", SessionUsers::kRooted},
                                              {"date", "20240310120000"}, {"comment", "v1"}, {"type", Document}})
            || !file.open(QIODevice::WriteOnly) || file.write(QByteArray(2048, 'v')) != 2048)
            return false;
    }
    return true;
}

QDomElement rootOf(const QString& reply)
{
    QDomDocument document;
    document.setContent(reply);
    return document.documentElement();
}

} // namespace

class tst_CopyDeletionRace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void copyMeetsDeletion_data();
    void copyMeetsDeletion();
    void readersCopyIsWaitedFor_data();
    void readersCopyIsWaitedFor();
    void readerCopyingAgainAndAgainKeepsNoDeletionOut_data();
    void readerCopyingAgainAndAgainKeepsNoDeletionOut();

private:
    // One round: the next folder to delete, then both requests in
    // the order given; their answers.
    void race(bool outOf, Order order, int round, QDomElement* copied, QDomElement* deleted);
    void verifyTreeWhole();
    QStringList strayVersionFiles() const;
    int count(const QString& sql) const { return m_file.db().value(sql).toInt(); }
    bool stored(qint64 id) const
    {
        return count(QStringLiteral("SELECT count(*) FROM documents WHERE id = %1").arg(id)) == 1;
    }

    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    QString m_rooted;
    QString m_eve;
    CommandClient m_commands;
    CommandClient m_eveCommands;
    // The folder a round deletes and, for a copy out of it, the copy's
    // source; a copy into it copies kSource. Each round takes the next.
    qint64 m_doomed = 0;
    qint64 m_nextDoomedTree = kFirstDoomedTree;
    qint64 m_nextDoomedFolder = kFirstDoomedFolder;
};

void tst_CopyDeletionRace::initTestCase()
{
    using namespace StorageDocRows;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(SessionUsers::write(db));
    QVERIFY(addOwnFolder(db, kOwn, SessionUsers::kRooted, 7));
    // Rooted owns the copies, which take the owner's entry.
    QVERIFY(addPermission(db, kOwn, 0, 7));
    QVERIFY(QDir().mkpath(QStringLiteral("storage")));
    QVERIFY(addTree(db, kSource, "source"));
    for (int i = 0; i < kDoomed; ++i) {
        QVERIFY(addTree(db, kFirstDoomedTree + i * kTreeStep, "doomed tree " + QString::number(i)));
        QVERIFY(addDocument(db, kFirstDoomedFolder + i, kOwn, Folder, "doomed folder " + QString::number(i)));
    }
    for (int i = 0; i < kSharedTrees; ++i)
        QVERIFY(addTree(db, kFirstSharedTree + i * kTreeStep, "shared tree " + QString::number(i)));
    QVERIFY(StorageUserRows::addEntry(db, kEve, SessionUsers::kGroup, StorageUserRows::User, QStringLiteral("Eve"),
                                      {{"password", StorageUserRows::md5(SessionUsers::password())},
                                       {"mask", SessionUsers::kModules}}));
    QVERIFY(addPermission(db, kOwn, kEve, 1));
    QVERIFY(addDocument(db, kEveFolder, -1, Folder, "eve", {{"parent_perm", 0}}));
    QVERIFY(addPermission(db, kEveFolder, kEve, 7));
    QVERIFY(addPermission(db, kEveFolder, 0, 7));

    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    m_rooted = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Rooted"));
    QVERIFY(!m_rooted.isEmpty());
    QVERIFY(m_commands.connectTo(m_ports.cmd));
    m_eve = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Eve"));
    QVERIFY(!m_eve.isEmpty());
    QVERIFY(m_eveCommands.connectTo(m_ports.cmd));
}

// A stop that is not a clean exit (a crash on the way) fails here.
void tst_CopyDeletionRace::cleanupTestCase()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

void tst_CopyDeletionRace::race(bool outOf, Order order, int round, QDomElement* copied, QDomElement* deleted)
{
    const QString tag = QString::number(round);
    if (outOf) {
        m_doomed = m_nextDoomedTree;
        m_nextDoomedTree += kTreeStep;
    } else {
        m_doomed = m_nextDoomedFolder++;
    }
    const qint64 source = outOf ? m_doomed : kSource;
    const qint64 target = outOf ? kOwn : m_doomed;

    FileClient copier;
    QVERIFY(copier.connectTo(m_ports.data));
    const auto sendCopy = [&] {
        QVERIFY(copier.sendRaw(FileClient::copyFrame(source, 0, target, "copy " + tag, m_rooted)));
    };
    const auto sendDeletion = [&] {
        QVERIFY(m_commands.send(
            QStringLiteral("<command::delete_doc session_id=\"%1\" id=\"%2\"/>").arg(m_rooted).arg(m_doomed)));
    };
    const auto copyAnswer = [&] { *copied = rootOf(copier.nextAnswer().text()); };
    const auto deletionAnswer = [&] { *deleted = rootOf(m_commands.nextReply()); };
    switch (order) {
    case DeletionAnsweredFirst:
        sendDeletion();
        deletionAnswer();
        sendCopy();
        copyAnswer();
        break;
    case CopyAnsweredFirst:
        sendCopy();
        copyAnswer();
        sendDeletion();
        deletionAnswer();
        break;
    case DeletionSentFirst:
        sendDeletion();
        sendCopy();
        copyAnswer();
        deletionAnswer();
        break;
    case CopySentFirst:
        sendCopy();
        sendDeletion();
        copyAnswer();
        deletionAnswer();
        break;
    }
}

void tst_CopyDeletionRace::copyMeetsDeletion_data()
{
    QTest::addColumn<bool>("outOf");
    QTest::addColumn<int>("order");

    for (bool outOf : {false, true}) {
        const char* way = outOf ? "out of the deleted folder, " : "into the deleted folder, ";
        QTest::addRow("%sdeletion answered first", way) << outOf << int(DeletionAnsweredFirst);
        QTest::addRow("%scopy answered first", way) << outOf << int(CopyAnsweredFirst);
        QTest::addRow("%sdeletion sent first", way) << outOf << int(DeletionSentFirst);
        QTest::addRow("%scopy sent first", way) << outOf << int(CopySentFirst);
    }
}

void tst_CopyDeletionRace::copyMeetsDeletion()
{
    QFETCH(bool, outOf);
    QFETCH(int, order);
    const bool together = order == DeletionSentFirst || order == CopySentFirst;
    for (int round = 0; round < (together ? kRounds : 1); ++round) {
        QDomElement copied;
        QDomElement deleted;
        race(outOf, Order(order), round, &copied, &deleted);
        if (QTest::currentTestFailed())
            return;
        const bool copyWon = copied.tagName() == QLatin1String("command::create_doc");
        const bool deletionWon = deleted.tagName() == QLatin1String("command::delete_doc");

        // The loser of each says so: a copy finds its folder gone, a
        // deletion answers that nothing was stored.
        if (!copyWon) {
            if (outOf) {
                QCOMPARE(copied.tagName(), QStringLiteral("command::delete_doc"));
                QCOMPARE(copied.attribute("ids"), QString::number(m_doomed));
            } else {
                QCOMPARE(copied.tagName(), QStringLiteral("command::access_denied"));
                QCOMPARE(copied.attribute("id"), QString::number(m_doomed));
                QCOMPARE(copied.attribute("perms"), QStringLiteral("-1"));
            }
        }
        if (!deletionWon) {
            QCOMPARE(deleted.tagName(), QStringLiteral("information::error"));
            QCOMPARE(deleted.attribute("code"), QStringLiteral("4"));
            QVERIFY(stored(m_doomed));
        }
        QVERIFY2(copyWon || deletionWon, "both requests refused");
        if (order == DeletionAnsweredFirst)
            QVERIFY(deletionWon && !copyWon);
        if (order == CopyAnsweredFirst)
            QVERIFY(copyWon && deletionWon);

        // A copy into the folder goes with it; one out of it stays.
        if (copyWon) {
            const qint64 copy = copied.attribute("id").toLongLong();
            QCOMPARE(stored(copy), outOf || !deletionWon);
        }
        verifyTreeWhole();
    }
}

// Rooted deletes a tree of his, or a document of it, while a copy of the
// tree by Eve, who may only read it, is held at its write by the test (a
// transaction of the test's holds the storage file). The deletion waits for
// the copy, then both are made: the copy, begun first, whole.
void tst_CopyDeletionRace::readersCopyIsWaitedFor_data()
{
    QTest::addColumn<qint64>("tree");
    QTest::addColumn<qint64>("deleted");

    QTest::newRow("the tree") << kFirstSharedTree << kFirstSharedTree;
    QTest::newRow("a document of it") << kFirstSharedTree + kTreeStep << kFirstSharedTree + kTreeStep + 2;
}

void tst_CopyDeletionRace::readersCopyIsWaitedFor()
{
    QFETCH(qint64, tree);
    QFETCH(qint64, deleted);
    const QString folderOfEve = QStringLiteral("<command::get_folder_data session_id=\"%1\" id=\"%2\"/>")
                                    .arg(m_eve)
                                    .arg(kEveFolder);
    const int copiesBefore = m_eveCommands.request(folderOfEve).count(QStringLiteral("<item_info "));

    StorageSchemaTestDb gate(m_file.path(), false);
    QVERIFY(gate.isOpen());
    QVERIFY(gate.exec("BEGIN IMMEDIATE"));
    FileClient copier;
    QVERIFY(copier.connectTo(m_ports.data));
    QVERIFY(copier.sendRaw(FileClient::copyFrame(tree, 0, kEveFolder, "held copy", m_eve)));
    // The copy's documents are in the server's tree before its write: once
    // they show, the copy holds its source and waits for the gate.
    QTRY_VERIFY(m_eveCommands.request(folderOfEve).count(QStringLiteral("<item_info ")) > copiesBefore);
    QVERIFY(m_commands.send(
        QStringLiteral("<command::delete_doc session_id=\"%1\" id=\"%2\"/>").arg(m_rooted).arg(deleted)));
    QVERIFY(m_commands.nextReply(300).isNull());
    // Well within the time SQLite waits for the lock (5 s).
    QVERIFY(gate.exec("COMMIT"));

    const QDomElement copied = rootOf(copier.nextAnswer().text());
    QCOMPARE(copied.tagName(), QStringLiteral("command::create_doc"));
    const QDomElement answer = rootOf(m_commands.nextReply());
    QCOMPARE(answer.tagName(), QStringLiteral("command::delete_doc"));
    QVERIFY(answer.attribute("ids").split(';').contains(QString::number(deleted)));
    QTRY_VERIFY(!stored(deleted));
    QVERIFY(stored(copied.attribute("id").toLongLong()));
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM documents WHERE parent_id = %1 OR parent_id IN "
                                  "(SELECT id FROM documents WHERE parent_id = %1)")
                       .arg(copied.attribute("id"))),
             kDocuments + 1);
    verifyTreeWhole();
}

// Eve copies the tree from many connections at once, each copy followed by
// the next; Rooted's deletion sent meanwhile is made. Copies begun after it
// find the tree gone, or copy it without the deleted document.
void tst_CopyDeletionRace::readerCopyingAgainAndAgainKeepsNoDeletionOut_data()
{
    QTest::addColumn<qint64>("tree");
    QTest::addColumn<qint64>("deleted");

    QTest::newRow("the tree") << kFirstSharedTree + 2 * kTreeStep << kFirstSharedTree + 2 * kTreeStep;
    QTest::newRow("a document of it") << kFirstSharedTree + 3 * kTreeStep << kFirstSharedTree + 3 * kTreeStep + 2;
}

void tst_CopyDeletionRace::readerCopyingAgainAndAgainKeepsNoDeletionOut()
{
    QFETCH(qint64, tree);
    QFETCH(qint64, deleted);
    const int kMostMs = 30000;

    std::vector<std::unique_ptr<FileClient>> readers(kReaders);
    const auto copyAgain = [&](std::unique_ptr<FileClient>& reader) {
        reader = std::make_unique<FileClient>();
        return reader->connectTo(m_ports.data)
               && reader->sendRaw(FileClient::copyFrame(tree, 0, kEveFolder, "again", m_eve));
    };
    for (std::unique_ptr<FileClient>& reader : readers)
        QVERIFY(copyAgain(reader));
    int copied = 0;
    int foundGone = 0;
    bool sent = false;
    QString reply;
    QElapsedTimer clock;
    clock.start();
    while (reply.isNull() && clock.elapsed() < kMostMs) {
        for (std::unique_ptr<FileClient>& reader : readers) {
            const FileClient::Answer answer = reader->nextAnswer(0);
            if (!answer.received)
                continue;
            const QString tag = rootOf(answer.text()).tagName();
            QVERIFY2(tag == QLatin1String("command::create_doc") || tag == QLatin1String("command::delete_doc"),
                     qPrintable(answer.text()));
            (tag == QLatin1String("command::create_doc") ? copied : foundGone) += 1;
            QVERIFY(copyAgain(reader));
        }
        // Once the copies are under way, each connection's next behind it.
        if (!sent && copied >= kReaders) {
            QVERIFY(m_commands.send(
                QStringLiteral("<command::delete_doc session_id=\"%1\" id=\"%2\"/>").arg(m_rooted).arg(deleted)));
            sent = true;
        }
        reply = m_commands.nextReply(20);
    }
    readers.clear();
    qInfo("%d copies made, %d found the tree gone, deletion answered after %lld ms", copied, foundGone,
          clock.elapsed());
    const QDomElement answer = rootOf(reply);
    QCOMPARE(answer.tagName(), QStringLiteral("command::delete_doc"));
    QVERIFY(answer.attribute("ids").split(';').contains(QString::number(deleted)));
    QTRY_VERIFY(!stored(deleted));
    verifyTreeWhole();
}

void tst_CopyDeletionRace::verifyTreeWhole()
{
    QCOMPARE(count("SELECT count(*) FROM documents WHERE parent_id <> -1 "
                   "AND parent_id NOT IN (SELECT id FROM documents)"),
             0);
    for (const char* table : {"doc_versions", "doc_history"}) {
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM %1 WHERE doc_id NOT IN (SELECT id FROM documents)")
                           .arg(QLatin1String(table))),
                 0);
    }
    // The files of deleted versions go once the deletion is stored.
    QTRY_COMPARE(strayVersionFiles(), QStringList());
}

QStringList tst_CopyDeletionRace::strayVersionFiles() const
{
    const QSet<QString> versions = [this] {
        const QStringList rows =
            m_file.db().rows(QStringLiteral("SELECT doc_id || '_' || version || '.ver' FROM doc_versions"));
        return QSet<QString>(rows.cbegin(), rows.cend());
    }();
    QStringList stray;
    for (const QString& name : QDir(QStringLiteral("storage")).entryList({QStringLiteral("*.ver")}, QDir::Files)) {
        if (!versions.contains(name))
            stray << name;
    }
    return stray;
}

QTEST_MAIN(tst_CopyDeletionRace)
#include "tst_copydeletionrace.moc"
