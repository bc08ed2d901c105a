// Documents and versions made of uploads, end to end: the real server on
// free ports with a storage database made by our schema, logins on the
// command port, the uploads with their requests on the data port, and the
// storage database and the storage folder read once the command answered.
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

#include <QDir>
#include <QDomDocument>
#include <QtTest>

#include <memory>

namespace {

using StorageDocRows::addDocument;

// Ids the test gives its own rows before the server starts. The cases name documents by them, in
// requests as well as in the SQL that checks the result.
const qint64 kTrust = 1000;   // Ivanov's company root, "/trust"
const qint64 kFolder = 1001;  // trust/Сметы, where documents are made
const qint64 kSums = 1002;    // trust/Итоги, whose indicators are summed
const qint64 kOwn = 1100;     // Rooted's root, read-only for him
const qint64 kOwnDoc = 1101;  // a document Rooted may only read
const qint64 kLocked = 1600;  // a folder that gives Rooted no permission
const qint64 kClosed = 1200;  // a document in it
// The gap matters: with 1, 2 and 5 stored, counting the rows would give 4 and filling the gap
// would give 3, while the highest plus one gives 6.
const qint64 kVersioned = 1300; // versions 1, 2 and 5
// versionNumbers gives it version 1 and failedWriteLeavesNothing adds more, so its highest version
// depends on the cases already run.
const qint64 kBare = 1301;    // no version yet
const qint64 kSheet = 1400;   // the document an approval sheet belongs to
const qint64 kEntry = 7;      // Ivanov's entry as an approver of kSheet's sheet
const qint64 kOtherEntry = 8; // an entry of another document's sheet
const qint64 kEstimate = 1500; // an estimate with three acts

using Attributes = QMap<QString, QString>;

// An act's sum is stored as its grouped text ("1 234.50", a no-break space
// between the groups); read back as a number.
const QString kActSum = QStringLiteral("CAST(REPLACE(sum, char(160), '') AS REAL)");

// Builds the request text of an upload: a root element with the session and the given attributes,
// whose values QDom escapes. The children are XML text put in as it stands, so the caller must
// pass it well formed.
QString request(const QString& root, const QString& session, const Attributes& attributes,
                const QString& children = QString())
{
    QDomDocument document;
    QDomElement element = document.createElement(root);
    document.appendChild(element);
    element.setAttribute(QStringLiteral("session_id"), session);
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        element.setAttribute(it.key(), it.value());
    // Indent -1 writes no line breaks. The element has no child nodes, so it ends in "/>", which
    // is then rewritten to ">" + children + "</root>". This relies on that end being the sole "/>"
    // in the text: an attribute value sent along with children must not contain one.
    QString text = document.toString(-1);
    if (!children.isEmpty())
        text.replace(QStringLiteral("/>"), QStringLiteral(">") + children + QStringLiteral("</") + root + QStringLiteral(">"));
    return text;
}

// The sum is text, not a number, so that a case can send it as a client might type it, such as "1
// 234,50".
QString act(int number, const QString& sum)
{
    // arg() fills the lowest marker first: number goes to %1 (act_no) and sum to %2, although %2
    // stands earlier in the text.
    return QStringLiteral("<act_value smet_id=\"3\" smet_name=\"Смета\" sum=\"%2\" act_no=\"%1\" "
                          "date_create=\"20240101\" period_begin=\"20231201\" period_end=\"20231231\"/>")
        .arg(number)
        .arg(sum);
}

// The path is relative to the test's working directory. Hidden files are not listed, and a folder
// that does not exist gives an empty list too.
QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files);
}

} // namespace

// All cases share one server process, one storage database and two sessions, set up once in
// initTestCase(). QtTest runs the slots in the order declared here and nothing is rolled back
// between them, so later cases see the rows of earlier ones. A case usually sends a request
// through upload(), checks the XML answer, then reads the tables and the storage folder directly.
class tst_UploadCommandsServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void createDocByKind_data();
    void createDocByKind();
    void requestConversions_data();
    void requestConversions();
    void estimateSumsItsParent();
    void refusalsCreateNothing_data();
    void refusalsCreateNothing();
    void approvalFiles();
    void wrongApproverEntry();
    // Has to run before failedWriteLeavesNothing: its rows expect 6 for kVersioned and 1 for
    // kBare, which holds just as long as no other case has added a version to them.
    void versionNumbers_data();
    void versionNumbers();
    void versionRefusals_data();
    void versionRefusals();
    void estimateVersionReplacesItsActs();
    void failedWriteLeavesNothing_data();
    void failedWriteLeavesNothing();

private:
    // The session id of a new login on the command port; initTestCase() takes an empty one as a
    // failed login.
    QString login(const QString& name);
    // The text answer to the upload of data with the request; empty when
    // none came.
    QDomElement upload(const QString& session, const QString& root, const Attributes& attributes,
                       const QString& children = QString(), const QByteArray& data = QByteArrayLiteral("file bytes"));
    // Reads the single value of the query as an int, so it serves for computed numbers as well as
    // for counts.
    int countRows(const QString& sql) const { return m_file.db().value(sql).toInt(); }
    // The journal row of the event about the document comes after the
    // answer, from the SQL queue.
    bool journalled(int eventType, qint64 docId) const;

    // Declared before m_server and so destroyed after it.
    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    // Logins go to cmd, uploads to data.
    ServerPorts m_ports;
    // Session ids taken once and used by all cases. tst_sessionserver.cpp expects a user's second
    // login to displace the first, so a case should reuse these rather than log the same user in
    // again.
    QString m_ivanov;
    QString m_rooted;
};

// Fills the database before the server starts, and logs in after the start, as the logins go
// through the running server. Each QVERIFY returns at the first failure, which keeps the cases
// from running on a half-filled database.
void tst_UploadCommandsServer::initTestCase()
{
    using namespace StorageDocRows;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(SessionUsers::write(db));
    QVERIFY(addDocument(db, kTrust, -1, Folder, "trust"));
    QVERIFY(addDocument(db, kFolder, kTrust, Folder, "Сметы"));
    QVERIFY(addDocument(db, kSums, kTrust, Folder, "Итоги"));
    // Gives kSums a child with indicators of its own: its 1.50 and 2.00 are the first half of the
    // sums estimateSumsItsParent expects.
    QVERIFY(addDocument(db, 1003, kSums, Estimate, "Старая",
                        {{"smeta_indicators", "1.50##2.00##0.00##0.00##0.00##0.00##0.00##0.00##0.00##0.00##0.00"}}));
    QVERIFY(addOwnFolder(db, kOwn, SessionUsers::kRooted, 1));
    QVERIFY(addDocument(db, kOwnDoc, kOwn, Document, "Своя"));
    // The permission 0 is set here on the folder. refusalsCreateNothing uses the folder itself as
    // the parent, and versionRefusals the document inside it.
    QVERIFY(addDocument(db, kLocked, -1, Folder, "locked", {{"parent_perm", 0}}));
    QVERIFY(addDocument(db, kClosed, kLocked, Document, "Закрытая"));
    QVERIFY(addDocument(db, kVersioned, kFolder, Document, "Пять версий"));
    QVERIFY(addDocument(db, kBare, kFolder, Document, "Без версий"));
    // Rows alone, with no version files behind them: the next number is to come from the table.
    for (int version : {1, 2, 5})
        QVERIFY(db.insertRow("doc_versions", {{"doc_id", kVersioned}, {"version", version}, {"author", 0},
                                              {"date", "20240101000000"}, {"comment", ""}}));
    QVERIFY(addDocument(db, kSheet, kFolder, Document, "Договор"));
    // parent_id ties the entry to the document whose sheet it is on. approvalFiles sends the same
    // pair, kSheet and kEntry.
    QVERIFY(db.insertRow("agreements", {{"id", kEntry}, {"parent_id", kSheet}, {"type", 25}, {"name", "Петров"},
                                        {"user_id", SessionUsers::kIvanov}}));
    // Tied to kFolder, so a request that names it together with kSheet has a mismatched pair;
    // wrongApproverEntry depends on that.
    QVERIFY(db.insertRow("agreements", {{"id", kOtherEntry}, {"parent_id", kFolder}, {"type", 25}, {"name", "Сидоров"}}));
    // Stored without indicators, so it adds nothing to the sums of kSums. Its acts 1 to 3 are
    // there to be replaced by estimateVersionReplacesItsActs.
    QVERIFY(addDocument(db, kEstimate, kSums, Estimate, "Со актами"));
    for (int number : {1, 2, 3})
        QVERIFY(db.insertRow("doc_acts_info", {{"doc_id", kEstimate}, {"act_no", number}, {"sum", 10}}));
    // A write the database refuses, amid the transaction of a document or
    // a version.
    QVERIFY(db.exec("CREATE TRIGGER refused_version BEFORE INSERT ON doc_versions WHEN NEW.comment = 'сбой' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    // On failure the server's own error output becomes the test's message.
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    m_ivanov = login(QStringLiteral("Ivanov"));
    QVERIFY(!m_ivanov.isEmpty());
    m_rooted = login(QStringLiteral("Rooted"));
    QVERIFY(!m_rooted.isEmpty());
}

// QtTest calls this after a failed initTestCase() too, when m_server may still be null. The server
// is stopped before its database is removed, and its exit code must be 0.
void tst_UploadCommandsServer::cleanupTestCase()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

QString tst_UploadCommandsServer::login(const QString& name)
{
    return SessionUsers::logIn(m_ports.cmd, name);
}

// Runs one upload on a connection of its own: the frame with the data's size and the request, the
// server's Ready, the bytes, then the final answer. Any other course gives a null element, whose
// empty tag name fails the callers' first comparison.
QDomElement tst_UploadCommandsServer::upload(const QString& session, const QString& root,
                                             const Attributes& attributes, const QString& children,
                                             const QByteArray& data)
{
    // The request travels inside the upload's opening frame, so the server has it before any byte
    // of the file.
    const QString requestText = request(root, session, attributes, children);
    FileClient client;
    if (!client.connectTo(m_ports.data)
        || !client.sendRaw(FileClient::uploadFrame(-1, 1, session, data.size(), requestText)))
        return QDomElement();
    // Bytes are sent only after Ready. Refusals are expected as the second answer, after the whole
    // file: a server that refused in place of Ready would give an empty element here and fail the
    // refusal cases.
    if (client.nextAnswer().code != FileClient::Ready)
        return QDomElement();
    client.sendChunks(data);
    const FileClient::Answer answer = client.nextAnswer();
    QDomDocument reply;
    if (answer.code != FileClient::Text || !reply.setContent(answer.text()))
        return QDomElement();
    // QDom nodes are explicitly shared, so the element stays usable after the local document is
    // gone.
    return reply.documentElement();
}

// Waits up to 10 seconds for exactly one such row; with two it never becomes true. So a document
// may have had one event of that type when this is called.
bool tst_UploadCommandsServer::journalled(int eventType, qint64 docId) const
{
    // add_info is either the id alone or the id followed by "##" and more. With the "##" in the
    // pattern, 1301 does not match a row that begins with 13010. The last % is LIKE's wildcard,
    // not a marker for arg().
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM access_history WHERE event_type = %1 AND "
                                       "(add_info = '%2' OR add_info LIKE '%2##%')")
                            .arg(eventType)
                            .arg(docId);
    return QTest::qWaitFor([&] { return m_file.db().value(sql).toInt() == 1; }, 10000);
}

// version tells whether version 1 and its file are expected; kindTable names the extra table that
// must hold one row for the document, empty when there is none to check.
void tst_UploadCommandsServer::createDocByKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("version");
    QTest::addColumn<QString>("kindTable");
    QTest::newRow("document: version 1 made of the file") << 1 << true << "";
    QTest::newRow("folder: no version, the file dropped") << 0 << false << "";
    QTest::newRow("attachment holder: no version, the file dropped") << 24 << false << "";
    QTest::newRow("calendar plan: its plans_data row") << 5 << true << "plans_data";
    QTest::newRow("building: its buildings_data row") << 30 << true << "buildings_data";
}

// The answer names the new document, its row is stored with the session's
// user as owner, and it is journalled; the upload either is the version
// file "<id>_1.ver" or is gone.
void tst_UploadCommandsServer::createDocByKind()
{
    QFETCH(int, kind);
    QFETCH(bool, version);
    QFETCH(QString, kindTable);
    // Different bytes for each kind, so that the comparison below shows that the stored file came
    // from this very upload.
    const QByteArray bytes = QByteArray("kind ") + QByteArray::number(kind);
    const QDomElement reply = upload(m_ivanov, "command::create_doc", {{"parent_id", QString::number(kFolder)},
                                              {"type", QString::number(kind)},
                                              {"name", QStringLiteral("Новый %1").arg(kind)},
                                              {"extension", "doc"},
                                              {"first_rev_comment", "первая"}}, QString(), bytes);
    QCOMPARE(reply.tagName(), QStringLiteral("command::create_doc"));
    const qint64 id = reply.attribute("id").toLongLong();
    // An absent or unreadable id reads as 0 and fails here, before it is put into the queries
    // below.
    QVERIFY(id > kEstimate);
    // Other than 0 only for a file attached to an approver's entry, see approvalFiles.
    QCOMPARE(reply.attribute("doc_agree_id"), QStringLiteral("0"));

    QCOMPARE(m_file.db().rows(QStringLiteral("SELECT parent_id, type, owner FROM documents WHERE id = %1").arg(id)),
             QStringList(QStringLiteral("%1|%2|%3").arg(kFolder).arg(kind).arg(SessionUsers::kIvanov)));
    const QString versionFile = QStringLiteral("storage/%1_1.ver").arg(id);
    if (version) {
        // The comparison with a one-element list also checks that there is one version row and no
        // more.
        QCOMPARE(m_file.db().rows(QStringLiteral("SELECT version, author, comment FROM doc_versions WHERE doc_id = %1")
                                      .arg(id)),
                 QStringList(QStringLiteral("1|%1|первая").arg(SessionUsers::kIvanov)));
        QFile file(versionFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
    } else {
        // Neither a row nor a file: a version row without its file, or a file without its row,
        // would fail one of the two checks.
        QCOMPARE(countRows(QStringLiteral("SELECT COUNT(*) FROM doc_versions WHERE doc_id = %1").arg(id)), 0);
        QVERIFY(!QFile::exists(versionFile));
    }
    if (!kindTable.isEmpty())
        QCOMPARE(countRows(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE doc_id = %2").arg(kindTable).arg(id)), 1);
    // Checked in both cases: the upload must have left the temporary folder, whether it became the
    // version file or was dropped.
    QCOMPARE(filesIn(QStringLiteral("storage/temp")), QStringList());
    // Event type 2 is the one looked for after a new document, 3 the one after a new version.
    QVERIFY(journalled(2, id));
}

// attributes are laid over the defaults of requestConversions(). column is a whole query, in which
// %1 takes the new document's id, and stored is the one row it must return.
void tst_UploadCommandsServer::requestConversions_data()
{
    QTest::addColumn<Attributes>("attributes");
    QTest::addColumn<QString>("children");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("stored");

    // 258 = 256 + 2, so the low byte is 2, the kind whose acts are read.
    QTest::newRow("type keeps its low 8 bits: 258 is an estimate")
        << Attributes{{"type", "258"}} << "" << "SELECT type FROM documents WHERE id = %1" << "2";
    // The byte is signed: 200 - 256 = -56.
    QTest::newRow("type 200 is -56") << Attributes{{"type", "200"}} << ""
                                     << "SELECT type FROM documents WHERE id = %1" << "-56";
    // 70000 - 65536 = 4464.
    QTest::newRow("rasc_count keeps its low 16 bits") << Attributes{{"rasc_count", "70000"}} << ""
                                                      << "SELECT rows FROM documents WHERE id = %1" << "4464";
    // The hash is taken over the UTF-8 bytes, which matters here as the password has Cyrillic
    // letters.
    QTest::newRow("password stored as its lower-case hexadecimal MD5")
        << Attributes{{"password", "Пароль-1"}} << "" << "SELECT password FROM documents WHERE id = %1"
        << QString::fromLatin1(QCryptographicHash::hash(QStringLiteral("Пароль-1").toUtf8(), QCryptographicHash::Md5)
                                   .toHex());
    // The blank goes and the comma becomes the decimal point: "1 234,50" is 1234.5. The type has
    // to be 2 for the act to be stored at all, as the next row shows.
    QTest::newRow("an act's sum with a comma and blanks")
        << Attributes{{"type", "2"}} << act(1, "1 234,50") << "SELECT " + kActSum + " FROM doc_acts_info WHERE doc_id = %1"
        << "1234.5";
    // The same kind of child element under type 1: accepted without an error, but no act row comes
    // of it.
    QTest::newRow("acts of another kind are not read")
        << Attributes{{"type", "1"}} << act(1, "5") << "SELECT COUNT(*) FROM doc_acts_info WHERE doc_id = %1" << "0";
    // The value of name_invest is found in the version's num_invest; the second item must not
    // overwrite the first.
    QTest::newRow("only the first cumul_item")
        << Attributes{} << "<cumul_item smet_id=\"9\" name_invest=\"первая\"/><cumul_item smet_id=\"9\" name_invest=\"вторая\"/>"
        << "SELECT num_invest FROM doc_versions WHERE doc_id = %1" << "первая";
}

// What a request's values become in the stored rows.
void tst_UploadCommandsServer::requestConversions()
{
    QFETCH(Attributes, attributes);
    QFETCH(QString, children);
    QFETCH(QString, column);
    QFETCH(QString, stored);
    // The least a new document is sent with here. insert() replaces a value already there, so a
    // row's own type wins over the "1".
    Attributes all{{"parent_id", QString::number(kFolder)}, {"type", "1"}, {"name", "Пересчёт"}};
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        all.insert(it.key(), it.value());
    const QDomElement reply = upload(m_ivanov, "command::create_doc", all, children);
    QCOMPARE(reply.tagName(), QStringLiteral("command::create_doc"));
    QCOMPARE(m_file.db().rows(column.arg(reply.attribute("id"))), QStringList(stored));
}

// An estimate stores its acts, and its parent's indicators become the sums
// of its children's.
void tst_UploadCommandsServer::estimateSumsItsParent()
{
    // The <other/> between the acts must be passed over without ending the reading: act 2 comes
    // after it and is expected below.
    const QDomElement reply = upload(m_ivanov, "command::create_doc", {{"parent_id", QString::number(kSums)},
         {"type", "2"},
         {"name", "Смета"},
         {"smeta_indicators", "2.25##1.00##0.00##0.00##0.00##0.00##0.00##0.00##0.00##0.00##0.00"}}, act(1, "100.5") + "<other/>" + act(2, "200"));
    QCOMPARE(reply.tagName(), QStringLiteral("command::create_doc"));
    const qint64 id = reply.attribute("id").toLongLong();
    // Ordered by row id, so this checks too that the acts are stored in the order of the request.
    QCOMPARE(m_file.db().rows(QString("SELECT act_no, " + kActSum + " FROM doc_acts_info WHERE doc_id = %1 ORDER BY id").arg(id)),
             QStringList({"1|100.5", "2|200"}));
    // Added up position by position over the children of kSums: 1.50 + 2.25 = 3.75 and 2.00 + 1.00
    // = 3.00. A case that put another estimate with indicators into kSums before this one would
    // change the result.
    QCOMPARE(m_file.db().rows(QStringLiteral("SELECT smeta_indicators FROM documents WHERE id = %1").arg(kSums)),
             QStringList(QStringLiteral("3.75##3.00##0.00##0.00##0.00##0.00##0.00##0.00##0.00##0.00##0.00")));
}

// rooted picks the session: Rooted's for the folders he may not write to, Ivanov's for an id that
// no document has.
void tst_UploadCommandsServer::refusalsCreateNothing_data()
{
    QTest::addColumn<bool>("rooted");
    QTest::addColumn<qint64>("parent");
    QTest::newRow("read-only parent") << true << kOwn;
    QTest::newRow("parent without permission") << true << kLocked;
    QTest::newRow("parent not in the tree") << false << qint64(987654);
}

// Without the write bit on the parent: "command::access_denied", no row,
// and the upload is gone.
void tst_UploadCommandsServer::refusalsCreateNothing()
{
    QFETCH(bool, rooted);
    QFETCH(qint64, parent);
    // Counted over the whole table, so a row stored under some other parent would be noticed too.
    const int before = countRows("SELECT COUNT(*) FROM documents");
    const QDomElement reply = upload(rooted ? m_rooted : m_ivanov, "command::create_doc", {{"parent_id", QString::number(parent)}, {"type", "1"}, {"name", "Нет"}});
    QCOMPARE(reply.tagName(), QStringLiteral("command::access_denied"));
    // A refusal names the parent that was asked for, not a new document.
    QCOMPARE(reply.attribute("id").toLongLong(), parent);
    QCOMPARE(countRows("SELECT COUNT(*) FROM documents"), before);
    QCOMPARE(filesIn(QStringLiteral("storage/temp")), QStringList());
}

// Two files attached to one approver's entry: each its doc_agreements row,
// named in the answer, and the entry's file list "a,b".
void tst_UploadCommandsServer::approvalFiles()
{
    // The ids of the doc_agreements rows, in the order of the uploads; the entry's list is
    // compared with them at the end.
    QList<qint64> rowIds;
    for (const QString name : {QStringLiteral("Акт"), QStringLiteral("Счёт")}) {
        // empl_id is the id of the entry in agreements, not that of a user.
        const QDomElement reply = upload(m_ivanov, "command::create_doc", {{"parent_id", QString::number(kSheet)},
                                                  {"empl_id", QString::number(kEntry)},
                                                  {"type", "29"},
                                                  {"name", name},
                                                  {"extension", "pdf"}});
        QCOMPARE(reply.tagName(), QStringLiteral("command::create_doc"));
        const qint64 rowId = reply.attribute("doc_agree_id").toLongLong();
        QVERIFY(rowId > 0);
        // The file name is the document's name and extension joined, "Акт.pdf" for the first.
        // doc_id points to the document the upload made, parent_doc_id to the one the sheet
        // belongs to.
        QCOMPARE(m_file.db().rows(QStringLiteral("SELECT parent_doc_id, employee_id, filename, doc_id FROM "
                                                 "doc_agreements WHERE id = %1")
                                      .arg(rowId)),
                 QStringList(QStringLiteral("%1|%2|%3.pdf|%4").arg(kSheet).arg(kEntry).arg(name, reply.attribute("id"))));
        rowIds << rowId;
    }
    // The list holds the doc_agreements ids, not the document ids. The second upload must append
    // to it: replacing it would leave just the second id.
    QCOMPARE(m_file.db().rows(QStringLiteral("SELECT file_id FROM agreements WHERE id = %1").arg(kEntry)),
             QStringList(QStringLiteral("%1,%2").arg(rowIds.at(0)).arg(rowIds.at(1))));
}

// An entry of another document's sheet: the manage error, and nothing made.
void tst_UploadCommandsServer::wrongApproverEntry()
{
    // Two counts, because an approval file is stored as a document and as a doc_agreements row,
    // and neither may remain.
    const int before = countRows("SELECT COUNT(*) FROM documents");
    const int rowsBefore = countRows("SELECT COUNT(*) FROM doc_agreements");
    const QDomElement reply = upload(m_ivanov, "command::create_doc", {{"parent_id", QString::number(kSheet)},
                                              {"empl_id", QString::number(kOtherEntry)},
                                              {"type", "29"},
                                              {"name", "Чужой"}});
    QCOMPARE(reply.tagName(), QStringLiteral("information::storages_manage_error"));
    QCOMPARE(reply.attribute("code"), QStringLiteral("4"));
    QCOMPARE(countRows("SELECT COUNT(*) FROM documents"), before);
    QCOMPARE(countRows("SELECT COUNT(*) FROM doc_agreements"), rowsBefore);
    QCOMPARE(filesIn(QStringLiteral("storage/temp")), QStringList());
}

// number is exact, so each document can be used once: a second row for kVersioned would have to
// expect 7.
void tst_UploadCommandsServer::versionNumbers_data()
{
    QTest::addColumn<qint64>("document");
    QTest::addColumn<int>("number");
    QTest::newRow("versions 1, 2 and 5: the next is 6") << kVersioned << 6;
    QTest::newRow("no version yet: 1") << kBare << 1;
}

// The version after the highest, its file in place, the document's values
// taken from it, "command::version_added" and the journal's event.
void tst_UploadCommandsServer::versionNumbers()
{
    QFETCH(qint64, document);
    QFETCH(int, number);
    // The document's id is in the bytes, so that the files of the two rows differ.
    const QByteArray bytes = QByteArray("version of ") + QByteArray::number(document);
    const QDomElement reply = upload(m_ivanov, "command::create_doc_version", {{"id", QString::number(document)},
                                              {"comment", "правка"},
                                              {"type", "1"},
                                              {"extension", "xls"},
                                              {"doc_sum", "12.5"}}, QString(), bytes);
    QCOMPARE(reply.tagName(), QStringLiteral("command::version_added"));
    QCOMPARE(reply.attribute("doc_id").toLongLong(), document);
    QCOMPARE(reply.attribute("ver").toInt(), number);
    QCOMPARE(reply.attribute("author_login"), QStringLiteral("Ivanov"));
    QCOMPARE(m_file.db().rows(QStringLiteral("SELECT author, comment FROM doc_versions WHERE doc_id = %1 AND version = %2")
                                  .arg(document)
                                  .arg(number)),
             QStringList(QStringLiteral("%1|правка").arg(SessionUsers::kIvanov)));
    // The extension and the sum sent with the version now stand in the document's own row.
    QCOMPARE(m_file.db().rows(QStringLiteral("SELECT extension, sum FROM documents WHERE id = %1").arg(document)),
             QStringList("xls|12.5"));
    // Named "<id>_<version>.ver", so kVersioned's new file is "1300_6.ver".
    QFile file(QStringLiteral("storage/%1_%2.ver").arg(document).arg(number));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    QVERIFY(journalled(3, document));
}

// answer is the tag of the reply, followed by a blank and its code when it has one, as
// versionRefusals() puts it together.
void tst_UploadCommandsServer::versionRefusals_data()
{
    QTest::addColumn<bool>("rooted");
    QTest::addColumn<qint64>("document");
    QTest::addColumn<QString>("answer");
    // An unknown id is told apart from a document the user may not change: code 4 against 11.
    // create_doc answers an unknown parent with access_denied instead.
    QTest::newRow("unknown document: code 4") << false << qint64(987654) << "information::error 4";
    QTest::newRow("no permission: code 11") << true << kClosed << "information::error 11";
    QTest::newRow("read-only: code 11") << true << kOwnDoc << "information::error 11";
}

// A refused version leaves no row and no file, the upload included.
void tst_UploadCommandsServer::versionRefusals()
{
    QFETCH(bool, rooted);
    QFETCH(qint64, document);
    QFETCH(QString, answer);
    // For the unknown document this is 0 and must stay 0: no version row may be left for an id
    // without a document.
    const int before = countRows(QStringLiteral("SELECT COUNT(*) FROM doc_versions WHERE doc_id = %1").arg(document));
    const QDomElement reply = upload(rooted ? m_rooted : m_ivanov, "command::create_doc_version", {{"id", QString::number(document)}, {"type", "1"}});
    QString got = reply.tagName();
    if (reply.hasAttribute("code")) {
        got += QLatin1Char(' ') + reply.attribute("code");
        QCOMPARE(reply.attribute("removeTab"), QStringLiteral("1"));
    }
    QCOMPARE(got, answer);
    const int after = countRows(QStringLiteral("SELECT COUNT(*) FROM doc_versions WHERE doc_id = %1").arg(document));
    QCOMPARE(after, answer == QLatin1String("command::version_added") ? before + 1 : before);
    QCOMPARE(filesIn(QStringLiteral("storage/temp")), QStringList());
}

// A version of kind 2 puts its acts in place of the document's.
void tst_UploadCommandsServer::estimateVersionReplacesItsActs()
{
    // The comma is read as the decimal point here as well: "70,25" comes back as 70.25. The result
    // has no row for acts 1, 2 and 3 from initTestCase(), so the new list replaces the old one
    // rather than being added to it.
    const QDomElement reply = upload(m_ivanov, "command::create_doc_version", {{"id", QString::number(kEstimate)}, {"type", "2"}}, act(7, "70,25"));
    QCOMPARE(reply.tagName(), QStringLiteral("command::version_added"));
    QCOMPARE(m_file.db().rows(QString("SELECT act_no, " + kActSum + " FROM doc_acts_info WHERE doc_id = %1").arg(kEstimate)),
             QStringList("7|70.25"));
}

// Both rows carry "сбой" in the attribute that becomes the version's comment, which sets off the
// trigger. For the document that happens once its own row may already be written, for the version
// there is no such row.
void tst_UploadCommandsServer::failedWriteLeavesNothing_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<Attributes>("attributes");
    QTest::newRow("document") << "command::create_doc"
                              << Attributes{{"parent_id", QString::number(kFolder)}, {"type", "1"},
                                            {"name", "Сбой"}, {"first_rev_comment", "сбой"}};
    QTest::newRow("version") << "command::create_doc_version"
                             << Attributes{{"id", QString::number(kBare)}, {"type", "1"}, {"comment", "сбой"}};
}

// A write the database refuses: "information::error" 4, no row, no version
// file, no journal event; the next version is numbered as if the failed one
// never was.
void tst_UploadCommandsServer::failedWriteLeavesNothing()
{
    QFETCH(QString, root);
    QFETCH(Attributes, attributes);
    // One statement gives all three counts as text such as "40/12/25", so they belong to the same
    // moment and compare as one value.
    const QString counts = QStringLiteral("SELECT (SELECT COUNT(*) FROM documents) || '/' || "
                                          "(SELECT COUNT(*) FROM doc_versions) || '/' || "
                                          "(SELECT COUNT(*) FROM access_history WHERE event_type IN (2, 3))");
    // The journal rows of earlier cases come from the SQL queue after their
    // answers: the counts are taken once they have all landed.
    QStringList before = m_file.db().rows(counts);
    // Needs three equal readings in a row, 100 ms apart; a change sets the count back to 0. The
    // loop thus takes at least 300 ms.
    for (int settled = 0; settled < 3;) {
        QTest::qWait(100);
        const QStringList now = m_file.db().rows(counts);
        settled = now == before ? settled + 1 : 0;
        before = now;
    }
    // Compared by name, not by number, so a file left by the failed write would show even if
    // another had gone.
    const QStringList versionFiles = QDir(QStringLiteral("storage")).entryList({QStringLiteral("*.ver")});
    const QDomElement reply = upload(m_ivanov, root, attributes);
    QCOMPARE(reply.tagName(), QStringLiteral("information::error"));
    QCOMPARE(reply.attribute("code"), QStringLiteral("4"));
    QCOMPARE(reply.attribute("removeTab"), QStringLiteral("1"));
    QCOMPARE(m_file.db().rows(counts), before);
    QCOMPARE(QDir(QStringLiteral("storage")).entryList({QStringLiteral("*.ver")}), versionFiles);
    QCOMPARE(filesIn(QStringLiteral("storage/temp")), QStringList());

    // Read from the table, as kBare's versions depend on what ran before. After versionNumbers has
    // made version 1, the first row here expects 2 and the second 3. COALESCE gives 1 when there
    // is no version yet.
    const int next = countRows(QStringLiteral("SELECT COALESCE(MAX(version), 0) + 1 FROM doc_versions WHERE doc_id = %1")
                                   .arg(kBare));
    const QString events = QStringLiteral("SELECT COUNT(*) FROM access_history WHERE event_type = 3");
    const int eventsBefore = countRows(events);
    // A plain version of kBare without the trigger's comment. It shows that the server and the
    // session still work after the failure and that no number was used up by it.
    const QDomElement version = upload(m_ivanov, QStringLiteral("command::create_doc_version"),
                                       {{"id", QString::number(kBare)}, {"type", "1"}});
    QCOMPARE(version.tagName(), QStringLiteral("command::version_added"));
    QCOMPARE(version.attribute("ver").toInt(), next);
    // The journal is written after the answer; the next case counts it.
    QTRY_COMPARE(countRows(events), eventsBefore + 1);
}

// Runs the cases under a QCoreApplication, without a GUI. The class is declared in a .cpp file, so
// its moc output has to be included below.
QTEST_GUILESS_MAIN(tst_UploadCommandsServer)
#include "tst_uploadcommandsserver.moc"
