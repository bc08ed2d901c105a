// The document copy of the file channel, end to end: the real server on free
// ports with a storage database made by our schema, a login on the command
// port, the copy request and its answer on the data port, the rows read from
// the file once the answer has come.
#include "commandclient.h"
#include "fileclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"

#include <QDomDocument>
#include <QtTest>

#include <memory>

namespace {

// Below Ivanov's root "/trust": trust/Объекты holds the folder Дом, whose
// document Смета has two versions, a history, an attachment (with a child of
// its own) and an estimate sibling with acts; trust/Архив receives copies.
const qint64 kTrust = 1000;
const qint64 kObjects = 1001;
const qint64 kHouse = 1002;
const qint64 kArchive = 1003;
const qint64 kSmeta = 2001;
const qint64 kAttachment = 2002;
const qint64 kAttachmentChild = 2003;
const qint64 kEstimate = 2004;
const qint64 kHidden = 2005; // in Дом, closed to everybody but administrators
const qint64 kReadOnly = 1100; // Rooted may read it, not write into it
const qint64 kOwn = 1101;      // Rooted's own folder, writable
const qint64 kMany = 1200;     // many documents, each with a version file
const int kManyCount = 150;
// These ids, 5000 to 5149, are the highest in the fixture, so max(id) starts at 5149 and a test
// can tell copies from sources by an id above the maximum it read first. The ids taken as missing
// in refusals_data, 9998 and 9999, must stay above whatever the copies reach.
const qint64 kFirstOfMany = 5000;

using StorageDocRows::addDocument;

// The map is taken by value because the lower-cased name is added to it; the caller's map stays as
// it was. Lower-casing is done by Qt since SQLite's own lower() changes ASCII letters only by
// default, and most names here are Cyrillic.
bool addNamed(const StorageSchemaTestDb& db, qint64 id, qint64 parent, int type, const QString& name,
              QVariantMap more = QVariantMap())
{
    more.insert(QStringLiteral("name_lower"), name.toLower());
    return addDocument(db, id, parent, type, name, more);
}

// Document 2001 at version 2 gives "storage/2001_2.ver". The path is relative to the working
// directory, so the file checks hold only while the server keeps its storage in that same folder.
QString versionFile(qint64 docId, int version)
{
    return QStringLiteral("storage/%1_%2.ver").arg(docId).arg(version);
}

// Writes the version's file before its row, so a file that cannot be opened or written in full
// gives false and no row. Opening truncates, so an older file of the same name is replaced.
bool addVersion(const StorageSchemaTestDb& db, qint64 docId, int version, int type, const QString& sum, int rows,
                const QByteArray& content)
{
    QDir().mkpath(QStringLiteral("storage"));
    QFile file(versionFile(docId, version));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    // The date gets its last digit from the version: 2 gives "20240310120002". Only one-digit
    // versions keep it at 14 digits. The comment, "v2" here, is what the trigger in
    // failedWriteLeavesNothing looks for, and the author differs from Ivanov, so a kept author can
    // be told from the copier.
    return db.insertRow("doc_versions", {{"doc_id", docId},
                                         {"version", version},
                                         {"author", SessionUsers::kBlocked},
                                         {"date", "2024031012000" + QString::number(version)},
                                         {"comment", "v" + QString::number(version)},
                                         {"type", type},
                                         {"extension", "xls"},
                                         {"sum", sum},
                                         {"rows", rows}});
}

// The params text is made from the type, type 8 giving "p8", so a row read back from a copy shows
// which source entry it came from.
bool addHistory(const StorageSchemaTestDb& db, qint64 docId, int type, const QString& date)
{
    return db.insertRow("doc_history", {{"doc_id", docId},
                                        {"user_id", SessionUsers::kBlocked},
                                        {"date", date},
                                        {"type", type},
                                        {"params", "p" + QString::number(type)}});
}

// A file that cannot be opened reads as "<missing>", which differs from an empty one and shows up
// plainly in a failed comparison.
QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// The tests share one server and one database, and Qt Test runs them in the order declared, so
// copies made by one are still there for the next. Hence checks look above a maximum id or compare
// with a value read beforehand. versionCopy deletes the file of Смета's version 1, so
// folderTreeWithVersionsAndHistory, which compares that file's copy, has to come before it.
class tst_CopyDocCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void copyName_data();
    void copyName();
    void refusals_data();
    void refusals();
    void folderTreeWithVersionsAndHistory();
    void versionCopy();
    void estimateTakesItsActs();
    void failedWriteLeavesNothing();
    void copyWhoseClientLeftIsMadeWhole();

private:
    QString login(const QString& name);
    // The copy's answer; a null element when none came.
    QDomElement copy(qint64 source, qint32 version, qint64 target, const QString& name = QString(),
                     const QString& session = QString());
    qint64 maxId() const;

    // Declared before the server, so it is destroyed after it: the process is gone before its
    // database file, even when the setup stops half way.
    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    QString m_ivanov;
    QString m_rooted;
    // Owns the tree that the element returned by copy() points into. Were it local to copy(), the
    // element would refer to deleted nodes; as it is, an element is good until the next copy(), so
    // a test reads one answer before asking for another.
    QDomDocument m_answer;
};

// Every document, permission and version file is written before the server starts; later the tests
// touch the database only to read it or to set and drop a trigger.
void tst_CopyDocCommand::initTestCase()
{
    using namespace StorageDocRows;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(SessionUsers::write(db));

    QVERIFY(addNamed(db, kTrust, -1, Folder, "trust"));
    QVERIFY(addNamed(db, kObjects, kTrust, Folder, "Объекты"));
    QVERIFY(addNamed(db, kHouse, kObjects, Folder, "Дом"));
    QVERIFY(addNamed(db, kArchive, kTrust, Folder, "Архив"));
    // Owned by somebody other than Ivanov, so the folder copy can show that the owner becomes the
    // one who copies.
    QVERIFY(addNamed(db, kSmeta, kHouse, Document, "Смета", {{"code", "A-1"}, {"owner", SessionUsers::kBlocked}}));
    // This document and the next hold the first two names the suffix rule would try in this
    // folder, which forces a third suffix in copyName.
    QVERIFY(addNamed(db, 2010, kHouse, Document, "Смета (копия)"));
    QVERIFY(addNamed(db, 2011, kHouse, Document, "Смета (копия) (копия)"));
    QVERIFY(addNamed(db, 2012, kArchive, Document, "Занято"));
    QVERIFY(addVersion(db, kSmeta, 1, Document, "10", 0, "first"));
    // The version is an estimate while its document is not, so versionCopy can tell whether the
    // type came from the version or from the document.
    QVERIFY(addVersion(db, kSmeta, 2, Estimate, "20,5", 7, "second"));
    // Four history types go in, 1, 2, 7 and 8; the folder copy is expected to carry over 1 and 8
    // alone.
    QVERIFY(addHistory(db, kSmeta, 1, "20240310120001"));
    QVERIFY(addHistory(db, kSmeta, 2, "20240310120002"));
    QVERIFY(addHistory(db, kSmeta, 7, "20240310120003"));
    QVERIFY(addHistory(db, kSmeta, 8, "20240310120004"));
    QVERIFY(addNamed(db, kAttachment, kSmeta, BareFolder, "Приложение"));
    QVERIFY(addVersion(db, kAttachment, 1, BareFolder, "", 0, "attached"));
    QVERIFY(addNamed(db, kAttachmentChild, kAttachment, Document, "Вложенное"));
    QVERIFY(addNamed(db, kEstimate, kHouse, Estimate, "Расчёт", {{"rows", 3}}));
    // Each act refers to the estimate itself through smet_id, so a copy that took the rows
    // unchanged would still point at 2004.
    QVERIFY(db.execAll({"INSERT INTO doc_acts_info (doc_id, act_no, sum, smet_id) VALUES (2004, 1, '1.00', 2004)",
                        "INSERT INTO doc_acts_info (doc_id, act_no, sum, smet_id) VALUES (2004, 2, '2.00', 2004)",
                        "INSERT INTO doc_acts_info (doc_id, act_no, sum, smet_id) VALUES (2004, 3, '3.00', 2004)"}));
    QVERIFY(addNamed(db, kHidden, kHouse, Document, "Закрытая", {{"parent_perm", 0}}));

    // Everybody may read the top of the tree, nobody write there; Rooted
    // reads kReadOnly and writes into kOwn.
    QVERIFY(addPermission(db, -1, -1, 1));
    QVERIFY(addNamed(db, kReadOnly, -1, Folder, "read", {{"parent_perm", 0}}));
    QVERIFY(addPermission(db, kReadOnly, SessionUsers::kRooted, 1));
    QVERIFY(addNamed(db, 1102, kReadOnly, Document, "Чтение"));
    QVERIFY(addNamed(db, kOwn, -1, Folder, "own", {{"parent_perm", 0}}));
    // Rights are bits: 1 reads and 3 reads and writes. The folder is closed by parent_perm 0 like
    // kReadOnly, so Rooted's right in it is the one given here.
    QVERIFY(addPermission(db, kOwn, SessionUsers::kRooted, 3));

    QVERIFY(addNamed(db, kMany, kTrust, Folder, "Много"));
    // 150 documents with 4096 bytes each give the copier a long run of work, for the test whose
    // client leaves while its request is under way.
    for (qint64 id = kFirstOfMany; id < kFirstOfMany + kManyCount; ++id) {
        QVERIFY(addNamed(db, id, kMany, Document, "many " + QString::number(id)));
        QVERIFY(addVersion(db, id, 1, Document, "1", 0, QByteArray(4096, 'm')));
    }

    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    // Both sessions are opened once, with the server already running, and used by the tests to the
    // end; copy() falls back on Ivanov's.
    m_ivanov = login(QStringLiteral("Ivanov"));
    QVERIFY(!m_ivanov.isEmpty());
    m_rooted = login(QStringLiteral("Rooted"));
    QVERIFY(!m_rooted.isEmpty());
}

void tst_CopyDocCommand::cleanupTestCase()
{
    // The server may be missing if the setup failed early. An exit code other than 0 fails here,
    // so a server that ended badly after the last answer is noticed too.
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    // The process object goes before the database file is removed, so the server no longer has it
    // open.
    m_server.reset();
    m_file.remove();
}

QString tst_CopyDocCommand::login(const QString& name)
{
    return SessionUsers::logIn(m_ports.cmd, name);
}

// Opens a new connection for each request and reads one answer from it. Version 0 asks for the
// document with all it holds, another number for that version alone. A failed connection, a failed
// send or an answer that is not text gives a null element, whose tag name is empty, so the
// caller's tag comparison fails.
QDomElement tst_CopyDocCommand::copy(qint64 source, qint32 version, qint64 target, const QString& name,
                                     const QString& session)
{
    // Cleared first, so that a request without an answer cannot pass off the previous one as its
    // own.
    m_answer.clear();
    FileClient client;
    if (!client.connectTo(m_ports.data)
        || !client.sendRaw(FileClient::copyFrame(source, version, target, name, session.isNull() ? m_ivanov : session)))
        return QDomElement();
    const FileClient::Answer answer = client.nextAnswer();
    if (!answer.received || answer.code != FileClient::Text)
        return QDomElement();
    m_answer.setContent(answer.text());
    return m_answer.documentElement();
}

// Reads the database, not the server's caches, so it counts stored documents only; an empty table
// would give 0.
qint64 tst_CopyDocCommand::maxId() const
{
    return m_file.db().value(QStringLiteral("SELECT max(id) FROM documents")).toLongLong();
}

void tst_CopyDocCommand::copyName_data()
{
    QTest::addColumn<qint64>("target");
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("name");

    // The copy stays in Дом, where "Смета", "Смета (копия)" and "Смета (копия) (копия)" are taken,
    // so the third suffix is the first free one. The name sent with the request plays no part.
    QTest::newRow("own folder: suffix until unique") << kHouse << "ignored" << "Смета (копия) (копия) (копия)";
    QTest::newRow("other folder: the name asked for, taken or not") << kArchive << "Занято" << "Занято";
}

void tst_CopyDocCommand::copyName()
{
    QFETCH(qint64, target);
    QFETCH(QString, requested);
    QFETCH(QString, name);

    const QDomElement answer = copy(kSmeta, 0, target, requested);
    QCOMPARE(answer.tagName(), QStringLiteral("command::create_doc"));
    // An answer without an id reads as 0 and fails the next check.
    const qint64 id = answer.attribute(QStringLiteral("id")).toLongLong();
    QVERIFY(id > kSmeta);
    QCOMPARE(answer.attribute(QStringLiteral("name")), name);
    QCOMPARE(m_file.db().value(QStringLiteral("SELECT name FROM documents WHERE id = %1").arg(id)).toString(), name);
}

void tst_CopyDocCommand::refusals_data()
{
    QTest::addColumn<bool>("rooted");
    QTest::addColumn<QString>("session");
    QTest::addColumn<qint64>("source");
    QTest::addColumn<qint64>("target");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QVariantMap>("attributes");

    // In the access_denied rows, id names the document refused and perms the right held on it: -1
    // for an unknown session or a missing target, 0 for no right, 1 for read only.
    QTest::newRow("unknown session") << false << "7_102" << kSmeta << kArchive << "command::access_denied"
                                     << QVariantMap{{"id", kArchive}, {"perms", -1}};
    QTest::newRow("target missing") << false << QString() << kSmeta << qint64(9999) << "command::access_denied"
                                    << QVariantMap{{"id", 9999}, {"perms", -1}};
    // Rooted can read the source, 1102, through its folder, so the refusal can come from the
    // target alone. The next row uses the same source for the same reason.
    QTest::newRow("target read only") << true << QString() << qint64(1102) << kReadOnly << "command::access_denied"
                                      << QVariantMap{{"id", kReadOnly}, {"perms", 1}};
    QTest::newRow("root without its write bit") << true << QString() << qint64(1102) << qint64(-1)
                                                << "command::access_denied"
                                                << QVariantMap{{"id", -1}, {"perms", 1}};
    // A missing source is answered as a deletion of the id asked for, not as a denial. The later
    // tests use this answer to see that an undone copy is unknown to the server.
    QTest::newRow("source missing") << false << QString() << qint64(9998) << kArchive << "command::delete_doc"
                                    << QVariantMap{{"ids", "9998"}};
    // The target is Rooted's writable folder, which leaves the source as the one reason to refuse;
    // id is therefore the source's here.
    QTest::newRow("source not readable") << true << QString() << kHidden << kOwn << "command::access_denied"
                                         << QVariantMap{{"id", kHidden}, {"perms", 0}};
    // Дом lies inside Объекты, so the copy would become part of the tree being copied. The row
    // after it is the same case with no level between.
    QTest::newRow("folder into its own sub-folder") << false << QString() << kObjects << kHouse
                                                    << "information::error"
                                                    << QVariantMap{{"code", 8}, {"removeTab", 1}};
    QTest::newRow("folder into itself") << false << QString() << kObjects << kObjects << "information::error"
                                        << QVariantMap{{"code", 8}, {"removeTab", 1}};
}

void tst_CopyDocCommand::refusals()
{
    QFETCH(bool, rooted);
    QFETCH(QString, session);
    QFETCH(qint64, source);
    QFETCH(qint64, target);
    QFETCH(QString, tag);
    QFETCH(QVariantMap, attributes);

    const qint64 before = maxId();
    // A session given in the row wins; otherwise the rooted flag picks one of the two real logins.
    const QString who = session.isEmpty() ? (rooted ? m_rooted : m_ivanov) : session;
    const QDomElement answer = copy(source, 0, target, QStringLiteral("x"), who);
    QCOMPARE(answer.tagName(), tag);
    // Values are compared as text, 1003 as "1003", and a missing attribute reads as empty and
    // fails. Attributes the row does not list are not checked.
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        QCOMPARE(answer.attribute(it.key()), it.value().toString());
    // A refusal must come before anything is stored.
    QCOMPARE(maxId(), before);
}

void tst_CopyDocCommand::folderTreeWithVersionsAndHistory()
{
    const StorageSchemaTestDb& db = m_file.db();
    const qint64 before = maxId();
    const QDomElement answer = copy(kObjects, 0, kArchive, QStringLiteral("Объекты 2"));
    QCOMPARE(answer.tagName(), QStringLiteral("command::create_doc"));
    const qint64 top = answer.attribute(QStringLiteral("id")).toLongLong();
    // The path starts below Ivanov's root, so "trust" is not part of it.
    QCOMPARE(answer.attribute(QStringLiteral("path")), QStringLiteral("Архив/Объекты 2"));

    // The copies keep their sources' names, so the id bound is what singles them out. No match
    // gives 0, which fails the check on the three ids and is the expected result for the
    // attachment's child.
    auto idOf = [&](const QString& name) {
        return db.value(QStringLiteral("SELECT id FROM documents WHERE id > %1 AND name = '%2'").arg(before).arg(name))
            .toLongLong();
    };
    const qint64 house = idOf(QStringLiteral("Дом"));
    const qint64 smeta = idOf(QStringLiteral("Смета"));
    const qint64 attachment = idOf(QStringLiteral("Приложение"));
    QVERIFY(house && smeta && attachment);
    QCOMPARE(db.value("SELECT parent_id FROM documents WHERE id = " + QString::number(house)).toLongLong(), top);
    QCOMPARE(db.value("SELECT parent_id FROM documents WHERE id = " + QString::number(smeta)).toLongLong(), house);
    QCOMPARE(db.value("SELECT parent_id FROM documents WHERE id = " + QString::number(attachment)).toLongLong(),
             smeta);
    // Only the first level below a document.
    QCOMPARE(idOf(QStringLiteral("Вложенное")), qint64(0));
    // The source belongs to kBlocked; the copy belongs to whoever asked for it.
    QCOMPARE(db.value("SELECT owner FROM documents WHERE id = " + QString::number(smeta)).toLongLong(),
             SessionUsers::kIvanov);

    // Unlike the owner, the author, comment and numbering of each version are kept as they were.
    QCOMPARE(db.rows(QStringLiteral("SELECT version, author, comment, type, sum, rows FROM doc_versions "
                                    "WHERE doc_id = %1 ORDER BY version")
                         .arg(smeta)),
             QStringList({QStringLiteral("1|%1|v1|1|10|0").arg(SessionUsers::kBlocked),
                          QStringLiteral("2|%1|v2|2|20,5|7").arg(SessionUsers::kBlocked)}));
    QCOMPARE(fileContent(versionFile(smeta, 1)), QByteArray("first"));
    QCOMPARE(fileContent(versionFile(smeta, 2)), QByteArray("second"));
    QCOMPARE(fileContent(versionFile(attachment, 1)), QByteArray("attached"));
    // Types 2 and 7 are left out, while the two entries kept retain their user and date.
    QCOMPARE(db.rows(QStringLiteral("SELECT user_id, date, type, params FROM doc_history WHERE doc_id = %1 "
                                    "ORDER BY date")
                         .arg(smeta)),
             QStringList({QStringLiteral("%1|20240310120001|1|p1").arg(SessionUsers::kBlocked),
                          QStringLiteral("%1|20240310120004|8|p8").arg(SessionUsers::kBlocked)}));
}

void tst_CopyDocCommand::versionCopy()
{
    const StorageSchemaTestDb& db = m_file.db();
    const QDomElement answer = copy(kSmeta, 2, kArchive, QStringLiteral("Из версии"));
    QCOMPARE(answer.tagName(), QStringLiteral("command::create_doc"));
    const qint64 id = answer.attribute(QStringLiteral("id")).toLongLong();
    QCOMPARE(answer.attribute(QStringLiteral("name")), QStringLiteral("Из версии"));

    // Version 2 of the source becomes version 1 of the copy. Type, extension, sum and rows come
    // from the source version, but the author is Ivanov and the comment is new, naming the version
    // and the source's path below his root.
    QCOMPARE(db.rows(QStringLiteral("SELECT version, author, comment, type, extension, sum, rows FROM doc_versions "
                                    "WHERE doc_id = %1")
                         .arg(id)),
             QStringList{QStringLiteral("1|%1|Добавление копированием с версии 2 документа Объекты/Дом/Смета|2|xls|"
                                        "20,5|7")
                             .arg(SessionUsers::kIvanov)});
    QCOMPARE(fileContent(versionFile(id, 1)), QByteArray("second"));
    // The source's history stays behind; the new version is the copy's own.
    QCOMPARE(db.rows(QStringLiteral("SELECT type FROM doc_history WHERE doc_id = %1").arg(id)),
             QStringList{QStringLiteral("1")});
    // Смета itself is of type 1; the 2 comes from the version copied.
    QCOMPARE(db.value("SELECT type FROM documents WHERE id = " + QString::number(id)).toInt(), 2);

    // A version without its file makes nothing, and says so.
    QVERIFY(QFile::remove(versionFile(kSmeta, 1)));
    const qint64 before = maxId();
    const QDomElement failed = copy(kSmeta, 1, kArchive, QStringLiteral("Без файла"));
    QCOMPARE(failed.tagName(), QStringLiteral("information::error"));
    QCOMPARE(failed.attribute(QStringLiteral("code")), QStringLiteral("4"));
    QCOMPARE(maxId(), before);

    // Nor does one whose file cannot be put in place (a directory holds its
    // name): the document made for it is not stored, and the caches let it go.
    QVERIFY(QDir().mkpath(versionFile(before + 1, 1)));
    // The source file of version 2 is still there, so only the placing can fail. This rests on the
    // next document getting the id right after the highest stored one, since the directory blocks
    // that name alone.
    const QDomElement unplaced = copy(kSmeta, 2, kArchive, QStringLiteral("Не на месте"));
    // Removed before the checks, so that a failed one does not leave the name blocked for the next
    // copy. rmdir takes an empty directory only, so it also shows that nothing was put inside.
    QVERIFY(QDir().rmdir(versionFile(before + 1, 1)));
    QCOMPARE(unplaced.tagName(), QStringLiteral("information::error"));
    QCOMPARE(unplaced.attribute(QStringLiteral("code")), QStringLiteral("4"));
    QCOMPARE(maxId(), before);
    QCOMPARE(copy(before + 1, 0, kArchive, QStringLiteral("Снова")).tagName(), QStringLiteral("command::delete_doc"));
}

void tst_CopyDocCommand::estimateTakesItsActs()
{
    const StorageSchemaTestDb& db = m_file.db();
    const QString archiveRows = "SELECT rows FROM documents WHERE id = " + QString::number(kArchive);
    // Earlier tests have copied into the archive, so its count is compared with what it was, not
    // with a fixed number.
    const int rowsBefore = db.value(archiveRows).toInt();
    const QDomElement answer = copy(kEstimate, 0, kArchive, QStringLiteral("Расчёт 2"));
    QCOMPARE(answer.tagName(), QStringLiteral("command::create_doc"));
    const qint64 id = answer.attribute(QStringLiteral("id")).toLongLong();
    // smet_id must be the copy's own id in each act, in place of the 2004 of the source.
    QCOMPARE(db.rows(QStringLiteral("SELECT act_no, smet_id FROM doc_acts_info WHERE doc_id = %1 ORDER BY act_no")
                         .arg(id)),
             QStringList({QStringLiteral("1|%1").arg(id), QStringLiteral("2|%1").arg(id),
                          QStringLiteral("3|%1").arg(id)}));
    // The estimate's rows reach the folders above it.
    QCOMPARE(db.value(archiveRows).toInt(), rowsBefore + 3);
}

void tst_CopyDocCommand::failedWriteLeavesNothing()
{
    const StorageSchemaTestDb& db = m_file.db();
    const qint64 before = maxId();
    // The id bound spares rows that exist already, and the comment picks version 2 of the copy.
    // RAISE(ABORT) makes that insert fail, so the server meets a database error in the middle of
    // storing the copy.
    QVERIFY(db.exec(QStringLiteral("CREATE TRIGGER refuse_copy BEFORE INSERT ON doc_versions "
                                   "WHEN NEW.comment = 'v2' AND NEW.doc_id > %1 "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                        .arg(before)));
    const QDomElement failed = copy(kSmeta, 0, kArchive, QStringLiteral("Сбой"));
    // Dropped before the answer is checked: a comparison that fails leaves the function at once,
    // and the trigger would go on refusing later copies.
    QVERIFY(db.exec(QStringLiteral("DROP TRIGGER refuse_copy")));
    QCOMPARE(failed.tagName(), QStringLiteral("information::error"));
    QCOMPARE(failed.attribute(QStringLiteral("code")), QStringLiteral("4"));
    QCOMPARE(failed.attribute(QStringLiteral("removeTab")), QStringLiteral("1"));
    QCOMPARE(maxId(), before);
    QCOMPARE(db.value(QStringLiteral("SELECT count(*) FROM doc_history WHERE doc_id > %1").arg(before)).toInt(), 0);
    // The undoing must reach the disk as well: version 2's file, under the id the copy would have
    // had, may not remain.
    QVERIFY(!QFile::exists(versionFile(before + 1, 2)));

    // The caches let the copy go.
    const QDomElement again = copy(before + 1, 0, kArchive, QStringLiteral("Снова"));
    QCOMPARE(again.tagName(), QStringLiteral("command::delete_doc"));
    QCOMPARE(again.attribute(QStringLiteral("ids")), QString::number(before + 1));
}

// A copy is a change: a client that leaves as soon as it has asked does not
// stop it. It is made whole, every copied document with its version, and
// the server goes on serving.
void tst_CopyDocCommand::copyWhoseClientLeftIsMadeWhole()
{
    const StorageSchemaTestDb& db = m_file.db();
    const qint64 before = maxId();
    {
        FileClient client;
        QVERIFY(client.connectTo(m_ports.data));
        QVERIFY(client.sendRaw(FileClient::copyFrame(kMany, 0, kArchive, QStringLiteral("Много 2"), m_ivanov)));
        // disconnectFromHost() lets Qt write what is still buffered before it closes, so the
        // request goes out whole although no answer is awaited.
        client.socket().disconnectFromHost();
        QVERIFY(client.waitClosed());
    }
    // Only the documents of kMany have names of this form, so the id bound leaves just their
    // copies.
    const QString copied =
        QStringLiteral("SELECT count(*) FROM documents WHERE id > %1 AND name LIKE 'many %'").arg(before);
    // With no answer to wait for, the count is polled until it reaches 150 or the macro's time
    // runs out.
    QTRY_COMPARE(db.value(copied).toInt(), kManyCount);
    QCOMPARE(db.value(QStringLiteral("SELECT count(*) FROM documents WHERE id > %1 AND name = 'Много 2'").arg(before))
                 .toInt(),
             1);
    // Counts copied documents that have no version row. It is read once, as soon as the count
    // above is reached, so a document and its version have to be visible in the database together
    // by then.
    const QString partial = QStringLiteral("SELECT count(*) FROM documents d WHERE d.id > %1 AND d.name LIKE 'many %' "
                                           "AND NOT EXISTS (SELECT 1 FROM doc_versions v WHERE v.doc_id = d.id)")
                                .arg(before);
    QCOMPARE(db.value(partial).toInt(), 0);
    // A new request on a new connection shows that the server outlived the client's leaving.
    const QDomElement answer = copy(kEstimate, 0, kArchive, QStringLiteral("После"));
    QCOMPARE(answer.tagName(), QStringLiteral("command::create_doc"));
}

QTEST_GUILESS_MAIN(tst_CopyDocCommand)
#include "tst_copydoccommand.moc"
