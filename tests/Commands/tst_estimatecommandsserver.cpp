// Uploads that become exported files or estimate attachments, and the users'
// estimates report, over the real server's ports: what lands on disk and in
// storage_db, what is answered, and that an upload no command keeps is gone.
#include "commandclient.h"
#include "Commands/EstimateCommands/createfilecommand.h"
#include "databaseApi/api/storageDb/storageschema.h"
#include "fileclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "serversettings.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"
#include "testfiles.h"

#include <QDir>
#include <QDomDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Stored as an md5 in the user rows and sent as it stands by login(), so both sides must come from
// this one constant. Plain and Other share it.
const QString kPassword = QStringLiteral("Пароль-1");
// Some expectations spell this id out as 112: the owner and journal rows in smetAttachment() and
// the attribute replaced in userSmetsOnFileChannel(). Change them together.
const qint64 kPlain = 112;
const qint64 kOther = 114;
// The one kind for which upload() passes false as the last argument of sendChunks().
const int kExportKind = 36;
// Serves both as the upload kind in the frame and as the type of the document made from it.
// attachmentRequest() writes the same 8 as text.
const int kAttachmentKind = 8;

QString login(const QString& user)
{
    return SessionUsers::loginRequestFor(user, kPassword);
}

// 1 Top (everybody reads and writes) > 2 Estimate > 5 "Smeta.xls" > 9 "Inner.xls"
//                                                   > 6 folder "Plans.xls" > 7 "Plan"
//                                                   > 8 estimate "Sheet.xls"
//       > 3 Locked (everybody only reads)
bool writeData(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    using namespace StorageDocRows;
    // Shared by both users, so Plain and Other differ only in id and name, and a refusal of one
    // for the other comes from the session alone.
    const QVariantMap user{{"password", md5(kPassword)}, {"mask", 256}};
    // The && chain stops at the first step that fails, and initTestCase() then fails as a whole.
    // The old user_smets rows carry loc_id 1 while userSmets() sends 3, so a row left alone can be
    // told from a replaced one.
    return db.execAll({"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
                       "REPLACE INTO doc_permissions VALUES (-1, -1, 3)",
                       "REPLACE INTO doc_permissions VALUES (3, -1, 1)",
                       "INSERT INTO user_smets (user_id, loc_id, name) VALUES (5, 1, 'old five')",
                       "INSERT INTO user_smets (user_id, loc_id, name) VALUES (7, 1, 'old seven')",
                       "INSERT INTO user_smets (user_id, loc_id, name) VALUES (9, 1, 'kept nine')"})
           && addDocument(db, 1, -1, Folder, "Top") && addDocument(db, 2, 1, Estimate, "Estimate")
           && addDocument(db, 3, 1, Folder, "Locked", {{"parent_perm", 0}})
           && addDocument(db, 5, 2, kAttachmentKind, "Smeta", {{"extension", "xls"}})
           && addDocument(db, 9, 5, kAttachmentKind, "Inner", {{"extension", "xls"}})
           && addDocument(db, 6, 2, Folder, "Plans", {{"extension", "xls"}})
           && addDocument(db, 7, 6, kAttachmentKind, "Plan") && addDocument(db, 8, 2, Estimate, "Sheet", {{"extension", "xls"}})
           && addEntry(db, 100, -1, Company, "Trust") && addEntry(db, kPlain, 100, User, "Plain", user)
           && addEntry(db, kOther, 100, User, "Other", user);
}

// Namespace processing is off, so the "::" in a tag such as command::create_doc is taken as part
// of a plain name. A reply that does not parse gives an empty string, which reads as 0 when turned
// into an id.
QString attribute(const QString& reply, const QString& name)
{
    QDomDocument document;
    document.setContent(reply, false);
    return document.documentElement().attribute(name);
}

// The path is relative, so it is looked up under the working directory of the test.
QStringList tempFiles()
{
    return QDir(QStringLiteral("storage/temp")).entryList(QDir::Files);
}

// Parent 2 and the extension "xls" are fixed to match the documents writeData() puts there. Only
// the name, its case and the type of the existing document are then left to decide whether it is a
// namesake.
QString attachmentRequest(const QString& name, bool replace)
{
    return QStringLiteral("<command::create_smet_attachment parent_id=\"2\" type=\"8\" name=\"%1\" extension=\"xls\" "
                          "desc=\"к смете\" replaceAttachment=\"%2\"/>")
        .arg(name)
        .arg(replace ? 1 : 0);
}

// The outer user_id says who is asking, the inner ones whose rows are sent. An id listed twice
// gives two records, which userSmetsReplaceListedUsers() depends on.
QString userSmets(qint64 userId, const QList<qint64>& rowsOf)
{
    QString items;
    for (qint64 id : rowsOf) {
        // One arg() call fills all three places of %1: id 5 gives user_id "5", number "N-5" and
        // name "new 5".
        items += QStringLiteral("<user_smets_info user_id=\"%1\" loc_id=\"3\" parent_id=\"-1\" number=\"N-%1\" "
                                "name=\"new %1\" date=\"20240305\" summ=\"12.5\" type=\"2\" sort=\"1\"/>")
                     .arg(id);
    }
    return QStringLiteral("<command::send_user_smets user_id=\"%1\">%2</command::send_user_smets>")
        .arg(userId)
        .arg(items);
}

} // namespace

// The tests share one server, one database and one login, and run in the order declared here. Some
// build on what went before: userSmetsFailedWrite() counts the two rows that
// userSmetsReplaceListedUsers() left for user 5, so moving or dropping a test can break a later
// one.
class tst_EstimateCommandsServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void createFile_data();
    void createFile();
    void createFileLeavesNoUpload();
    void createFileWithoutUpload();
    void smetAttachment_data();
    void smetAttachment();
    void smetAttachmentNeedsWriteOnParent();
    void userSmetsReplaceListedUsers();
    void userSmetsOfAnotherUserAreDropped();
    void userSmetsOnFileChannel();
    void userSmetsFailedWrite();

private:
    // Sends the file with the request and returns the text answer.
    QString upload(FileClient& client, qint64 docId, int kind, const QByteArray& data, const QString& request)
    {
        // Connects only when needed, so a caller may pass in a client that is already connected. A
        // failed step comes back as text that matches no expected reply, and the comparison in the
        // test then shows which step it was.
        if (!client.isConnected() && !client.connectTo(m_ports.data))
            return QStringLiteral("no connection");
        // The frame announces the size and carries the request, and the bytes follow only after
        // the server has said it is ready. A refusal at this point is returned as "status N" and
        // nothing more is sent.
        if (!client.sendRaw(FileClient::uploadFrame(docId, kind, m_session, data.size(), request)))
            return QStringLiteral("not sent");
        const FileClient::Answer ready = client.nextAnswer();
        if (ready.code != FileClient::Ready)
            return QStringLiteral("status %1").arg(ready.code);
        // The flag is false for kind 36 and true for the others, so an attachment is scrambled on
        // its way and an exported file is not.
        client.sendChunks(data, kind != kExportKind);
        const FileClient::Answer answer = client.nextAnswer();
        return answer.code == FileClient::Text ? answer.text() : QStringLiteral("status %1").arg(answer.code);
    }
    // Takes a new client for this one upload, so no test inherits the state of an earlier
    // connection.
    QString upload(qint64 docId, int kind, const QByteArray& data, const QString& request)
    {
        FileClient client;
        return upload(client, docId, kind, data, request);
    }
    // Sorted by user and name, so the expected lists do not hang on the order of insertion.
    // Columns are joined by "|", and an unset one reads NULL.
    QStringList smetRows() const
    {
        return m_file.db().rows("SELECT user_id, loc_id, parent_id, number, name, date, summ, type, sort "
                                "FROM user_smets ORDER BY user_id, name");
    }
    // The next reply on the client is the keep-alive's: nothing came before.
    bool nothingAnswered(CommandClient& client) const
    {
        // Replies on a connection are read in order. A late answer to the request before would be
        // taken for this one, and the comparison would fail.
        return ReplyShape::of(client.request(QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(m_session)))
               == QLatin1String("command::is_alive");
    }

    // Read directly by the tests while the server runs, to see what a command really wrote rather
    // than what it answered.
    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    // The command connection logged in as Plain. m_session is the id of that login, which uploads
    // on the other port carry in their frames.
    CommandClient m_client;
    QString m_session;
};

// The rows are written before the server starts, because it fills its caches on starting. The
// login is then tried again until it yields a session id, and the same condition stores that id in
// m_session.
void tst_EstimateCommandsServer::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(writeData(m_file.db()));
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    // Logins are refused while the caches load.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_client.connectTo(m_ports.cmd)
            && !(m_session = ReplyShape::loginSessionId(m_client.request(login("Plain")))).isEmpty(),
        ServerProcess::kWaitMs);
}

// m_server is still null if the setup failed early. Otherwise the server has to end with exit code
// 0, and it is gone before its database file is removed.
void tst_EstimateCommandsServer::cleanupTestCase()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

void tst_EstimateCommandsServer::createFile_data()
{
    QTest::addColumn<bool>("exportFolder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("before"); // "file", "folder" (not empty) or nothing at the name
    QTest::addColumn<int>("code");
    // Code 0 means the file was placed, 1 that the name or what stands there was refused. A third
    // code, 2, is covered by createFileWithoutUpload().
    QTest::newRow("new name") << false << "plan.xml" << "" << 0;
    QTest::newRow("export folder") << true << "plan.xml" << "" << 0;
    QTest::newRow("older file replaced") << true << "plan.xml" << "file" << 0;
    QTest::newRow("folder in the way") << true << "plan.xml" << "folder" << 1;
    QTest::newRow("name with a separator") << true << "sub/plan.xml" << "" << 1;
    QTest::newRow("name leaving the folder") << true << "../plan.xml" << "" << 1;
    QTest::newRow("parent folder") << true << ".." << "" << 1;
    QTest::newRow("empty name") << false << "" << "" << 1;
    // Stored versions are named by document and version, as smetAttachment() reads them back:
    // 5_1.ver would be version 1 of document 5. An export under such a name would overwrite a
    // document's content, so it is refused and the older bytes stay.
    QTest::newRow("a version file's name") << false << "5_1.ver" << "file" << 1;
}

// The file keeps its bytes as sent (kind 36 travels unscrambled) and ends in
// the export folder, or in the storage folder when there is none, under the
// name asked, or nowhere.
void tst_EstimateCommandsServer::createFile()
{
    QFETCH(bool, exportFolder);
    QFETCH(QString, name);
    QFETCH(QString, before);
    QFETCH(int, code);
    QTemporaryDir exportDir;
    // With "sub" really there, "sub/plan.xml" is a path that could be written. Its refusal is then
    // due to the separator and not to a folder that does not exist.
    QVERIFY(QDir(exportDir.path()).mkdir("sub"));
    // The server has been running since initTestCase(), so a row passes only if the new path takes
    // effect without a restart.
    QVERIFY(ServerSettings::setPathExportDataCp(exportFolder ? exportDir.path() : QString()));
    const QString folder = exportFolder ? exportDir.path() : QStringLiteral("storage");
    const QString target = folder + "/" + name;
    if (before == "file")
        QVERIFY(writeFile(target, "older"));
    // Something inside the folder makes it possible to check afterwards that it was neither
    // replaced nor emptied.
    if (before == "folder")
        QVERIFY(QDir(folder).mkpath(name + "/inside"));

    const QString request = QStringLiteral("<command::create_file name=\"%1\"/>").arg(name);
    const QString reply = upload(-1, kExportKind, "exported plan", request);
    QCOMPARE(ReplyShape::of(reply), QStringLiteral("command::create_file result_code=%1").arg(code));
    if (code == CreateFileCommmand::Placed)
        QCOMPARE(readFile(target), QByteArray("exported plan"));
    else if (before == "file")
        QCOMPARE(readFile(target), QByteArray("older"));
    if (before == "folder")
        QVERIFY(QFileInfo(target + "/inside").isDir());
    // No upload left behind, in either folder, and nothing made beside them.
    QCOMPARE(QDir(exportDir.path()).entryList(QStringList{"temp_*"}, QDir::Files), QStringList());
    QCOMPARE(tempFiles(), QStringList());
    QCOMPARE(QDir(exportDir.path() + "/sub").entryList(QDir::Files), QStringList());
    // This is where "../plan.xml" would have landed: next to the export folder, or in the working
    // directory when the folder is "storage".
    QVERIFY(!QFileInfo::exists(folder + "/../plan.xml"));
    // The storage folder outlives the row, unlike the temporary one, so a file placed there would
    // be found by later rows. Where the target is a folder or nothing, the call fails without
    // effect.
    QFile::remove(target);
    QVERIFY(ServerSettings::setPathExportDataCp(QString()));
}

// Repeated requests, placed or refused, fill no folder that only a restart
// empties.
void tst_EstimateCommandsServer::createFileLeavesNoUpload()
{
    QVERIFY(ServerSettings::setPathExportDataCp(QString()));
    for (int i = 0; i < 4; ++i) {
        // Even numbers ask for a good name and odd ones for a name leaving the folder: kept0.xml,
        // ../away1, kept2.xml, ../away3. The remainder i % 2 is therefore also the expected result
        // code.
        const QString name = i % 2 ? QStringLiteral("../away%1").arg(i) : QStringLiteral("kept%1.xml").arg(i);
        const QString reply = upload(-1, kExportKind, "exported plan",
                                     QStringLiteral("<command::create_file name=\"%1\"/>").arg(name));
        QCOMPARE(ReplyShape::of(reply), QStringLiteral("command::create_file result_code=%1").arg(i % 2));
    }
    QCOMPARE(tempFiles(), QStringList());
    QCOMPARE(QDir("storage").entryList({"kept*"}, QDir::Files), QStringList({"kept0.xml", "kept2.xml"}));
    QFile::remove("storage/kept0.xml");
    QFile::remove("storage/kept2.xml");
}

// An upload gone before its command runs renames nothing.
void tst_EstimateCommandsServer::createFileWithoutUpload()
{
    QTemporaryDir dir;
    QDomDocument request;
    request.setContent(QStringLiteral("<command::create_file name=\"plan.xml\"/>"));
    // The command is run inside the test, without the server, since only here can the upload be
    // absent: temp_1_gone is never created in the new folder.
    CreateFileCommmand command(request.documentElement(), dir.filePath("temp_1_gone"));
    // The spy has to be attached before execute(), or the reply sent from within it would be
    // missed. The text of the reply is the second argument of the signal.
    QSignalSpy replies(&command, &Command::signalSendCmd);
    command.execute();
    QCOMPARE(replies.size(), 1);
    QCOMPARE(ReplyShape::of(replies.first().at(1).toString()), QStringLiteral("command::create_file result_code=2"));
    QVERIFY(!QFileInfo::exists(dir.filePath("plan.xml")));
}

// The rows run in this order on the same documents. The last one deletes document 5 "Smeta"
// together with "Inner" below it, which the first two still need, so it must stay last.
void tst_EstimateCommandsServer::smetAttachment_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("answer"); // "created", "not created" or "denied"
    QTest::addColumn<QString>("existing"); // the document of that name already there
    QTest::addColumn<bool>("existingKept");
    QTest::newRow("namesake kept, nothing made") << "Smeta" << false << "not created" << "Smeta" << true;
    QTest::newRow("names differ in case") << "SMETA" << false << "created" << "Smeta" << true;
    // Document 6 has the same name, extension and parent, and only its type differs. Even with
    // replacement asked for, it stays and the attachment is made beside it.
    QTest::newRow("a folder is no namesake") << "Plans" << true << "created" << "Plans" << true;
    QTest::newRow("an estimate is not replaced") << "Sheet" << true << "denied" << "Sheet" << true;
    QTest::newRow("namesake replaced") << "Smeta" << true << "created" << "Smeta" << false;
}

void tst_EstimateCommandsServer::smetAttachment()
{
    QFETCH(QString, name);
    QFETCH(bool, replace);
    QFETCH(QString, answer);
    QFETCH(QString, existing);
    QFETCH(bool, existingKept);
    const QString below = "SELECT id, name FROM documents WHERE parent_id=%1";
    // The id is taken before the upload, because afterwards two documents may bear the name, as
    // with "Plans". The later checks go by this id.
    const QVariant namesake =
        m_file.db().value(QStringLiteral("SELECT id FROM documents WHERE parent_id=2 AND name='%1'").arg(existing));
    QVERIFY(namesake.isValid());
    const QStringList childrenBefore = m_file.db().rows(below.arg(namesake.toString()));
    // "Smeta" has "Inner" below it and "Plans" has "Plan", so the later comparison of children has
    // something to lose. Only "Sheet" is empty.
    QVERIFY(!childrenBefore.isEmpty() || existing == "Sheet");
    const QString documents = "SELECT count(*) FROM documents";
    const int documentsBefore = m_file.db().value(documents).toInt();
    const QString created = "SELECT full_name, add_info FROM access_history WHERE event_type=2 ORDER BY id DESC LIMIT 1";

    const QString reply = upload(2, kAttachmentKind, "attached bytes", attachmentRequest(name, replace));
    QCOMPARE(m_file.db().value(QStringLiteral("SELECT count(*) FROM documents WHERE id=%1").arg(namesake.toString()))
                 .toInt(),
             existingKept ? 1 : 0);
    // Whatever lies below the namesake goes with it or stays with it.
    QCOMPARE(m_file.db().rows(below.arg(namesake.toString())), existingKept ? childrenBefore : QStringList());
    QCOMPARE(tempFiles(), QStringList());
    if (answer == "denied") {
        QCOMPARE(ReplyShape::lines(reply).value(0).section(' ', 0, 0), QStringLiteral("command::access_denied"));
        QCOMPARE(m_file.db().value(documents).toInt(), documentsBefore);
        return;
    }
    // A document made and one not made are answered by the same command, so only the id tells them
    // apart: 0 means nothing was made.
    QCOMPARE(ReplyShape::lines(reply).value(0).section(' ', 0, 0), QStringLiteral("command::create_doc"));
    const qint64 id = attribute(reply, "id").toLongLong();
    if (answer == "not created") {
        // Answered and journalled with id 0 and the path the upload had.
        QCOMPARE(id, 0);
        QCOMPARE(m_file.db().value(documents).toInt(), documentsBefore);
        const QString path = attribute(reply, "path");
        QVERIFY2(path.contains("storage/temp/input_"), qPrintable(path));
        // The journal row may come after the answer, hence the repeated comparison. Its add_info
        // holds id, type and description joined by "##", here 0, 8 and the text sent.
        QTRY_COMPARE(m_file.db().rows(created), QStringList{path + "|0##8##к смете"});
        return;
    }
    QVERIFY(id != 0);
    // The request names no owner, so 112 shows that the document belongs to the user of the
    // session the upload came with.
    QCOMPARE(m_file.db().rows(QStringLiteral("SELECT parent_id, type, name, extension, owner, \"desc\" FROM documents "
                                             "WHERE id=%1").arg(id)),
             QStringList{QStringLiteral("2|8|%1|xls|112|к смете").arg(name)});
    QCOMPARE(m_file.db().rows(QStringLiteral("SELECT version FROM doc_versions WHERE doc_id=%1").arg(id)),
             QStringList{"1"});
    // The first version of document N lies in storage/N_1.ver. The bytes equal those given to
    // upload(), so the scrambling used on the way has been undone.
    QCOMPARE(readFile(QStringLiteral("storage/%1_1.ver").arg(id)), QByteArray("attached bytes"));
    QCOMPARE(attribute(reply, "path"), QStringLiteral("Top/Estimate/%1").arg(name));
    // The "##" right after the id keeps document 12 from matching a row of document 120.
    QTRY_COMPARE(m_file.db().rows(QStringLiteral("SELECT user_id, full_name FROM access_history WHERE event_type=2 "
                                                 "AND add_info LIKE '%1##%%'").arg(id)),
                 QStringList{QStringLiteral("112|Top/Estimate/%1").arg(name)});
}

// Checked by the command itself, whatever document the upload named.
void tst_EstimateCommandsServer::smetAttachmentNeedsWriteOnParent()
{
    const int documents = m_file.db().value("SELECT count(*) FROM documents").toInt();
    // Parent 3 is "Locked", where everybody only reads, while the frame below names document -1.
    // The bytes are already received when the refusal comes, so the temp folder is checked as
    // well.
    const QString request = QStringLiteral("<command::create_smet_attachment parent_id=\"3\" type=\"8\" name=\"New\" "
                                           "extension=\"xls\" replaceAttachment=\"1\"/>");
    QCOMPARE(ReplyShape::lines(upload(-1, kAttachmentKind, "bytes", request)).value(0).section(' ', 0, 0),
             QStringLiteral("command::access_denied"));
    QCOMPARE(m_file.db().value("SELECT count(*) FROM documents").toInt(), documents);
    QCOMPARE(tempFiles(), QStringList());
}

// Rows of the users the records name are replaced; user 9 keeps his.
void tst_EstimateCommandsServer::userSmetsReplaceListedUsers()
{
    // User 5 is listed twice on purpose. His old row must go once, before the new ones are
    // written: deleting again at the second record would take the first new row with it.
    const QString reply = m_client.request(userSmets(kPlain, {5, 7, 5}));
    QCOMPARE(ReplyShape::lines(reply).value(0), QStringLiteral("command::send_user_smets_info"));
    // The line with the command's name and three more, as many as the records sent.
    QCOMPARE(ReplyShape::lines(reply).size(), 4);
    QCOMPARE(smetRows(), QStringList({"5|3|-1|N-5|new 5|20240305|12.5|2|1", "5|3|-1|N-5|new 5|20240305|12.5|2|1",
                                      "7|3|-1|N-7|new 7|20240305|12.5|2|1",
                                      "9|1|NULL|NULL|kept nine|NULL|0|NULL|NULL"}));
}

// A request naming another user than its session's, or no known user, is
// dropped without an answer.
void tst_EstimateCommandsServer::userSmetsOfAnotherUserAreDropped()
{
    const QStringList before = smetRows();
    // 114 is a known user but not the one logged in, while 0 and 999 are in no row. The record
    // inside names user 9, whose row would change if one of these got through.
    for (qint64 userId : {kOther, qint64(0), qint64(999)}) {
        // Sent without waiting, since no answer is due. The keep-alive that follows proves both
        // the silence and that the connection still works.
        QVERIFY(m_client.send(userSmets(userId, {9})));
        QVERIFY(nothingAnswered(m_client));
    }
    QCOMPARE(smetRows(), before);
}

// A file-channel connection serves one request: with no session of its own
// it has none, and a "session_id" sent anyway counts.
void tst_EstimateCommandsServer::userSmetsOnFileChannel()
{
    FileClient unbound;
    QVERIFY(unbound.connectTo(m_ports.data));
    QVERIFY(unbound.sendRaw(FileClient::textFrame(userSmets(kPlain, {11}))));
    QCOMPARE(ReplyShape::of(unbound.nextAnswer().text()), QStringLiteral("command::session_not_found replaced=0"));
    QCOMPARE(m_file.db().rows("SELECT name FROM user_smets WHERE user_id=11"), QStringList());

    // A second connection is needed because the first has already had its one request.
    FileClient client;
    QVERIFY(client.connectTo(m_ports.data));
    QString request = userSmets(kPlain, {11});
    // The closing bracket in the pattern limits the change to the outer tag, since in the records
    // user_id is followed by loc_id.
    request.replace("user_id=\"112\">", QStringLiteral("user_id=\"112\" session_id=\"%1\">").arg(m_session));
    QVERIFY(client.sendRaw(FileClient::textFrame(request)));
    QCOMPARE(ReplyShape::lines(client.nextAnswer().text()).value(0), QStringLiteral("command::send_user_smets_info"));
    QCOMPARE(m_file.db().rows("SELECT name FROM user_smets WHERE user_id=11"), QStringList{"new 11"});
}

void tst_EstimateCommandsServer::userSmetsFailedWrite()
{
    // Taking the table away under the running server makes its write fail. The name has to be
    // given back before the rows can be counted below.
    QVERIFY(m_file.db().exec("ALTER TABLE user_smets RENAME TO user_smets_away"));
    // The failure's error lines are journalled as server errors (11).
    const QString documentEvents = "SELECT count(*) FROM access_history WHERE event_type <> 11";
    const int events = m_file.db().value(documentEvents).toInt();
    QCOMPARE(ReplyShape::of(m_client.request(userSmets(kPlain, {5}))),
             QStringLiteral("information::error code=4 removeTab=1"));
    QVERIFY(m_file.db().exec("ALTER TABLE user_smets_away RENAME TO user_smets"));
    // Both rows from userSmetsReplaceListedUsers() are still there, so the failed request removed
    // nothing.
    QCOMPARE(m_file.db().value("SELECT count(*) FROM user_smets WHERE user_id=5").toInt(), 2);
    QCOMPARE(m_file.db().value(documentEvents).toInt(), events);
}

// Runs the tests with an event loop, which the signals and sockets need, but without a display.
QTEST_GUILESS_MAIN(tst_EstimateCommandsServer)
#include "tst_estimatecommandsserver.moc"
