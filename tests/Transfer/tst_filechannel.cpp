// The file channel and the SOAP endpoint of the real server: the executable
// runs in a fresh program directory on free ports, with the session test's
// users and one stored document in its storage database, and the test speaks
// to it as the clients and outside systems do.
#include "commandclient.h"
#include "registry.h"
#include "fileclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionusers.h"
#include "soapclient.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"
#include "testfiles.h"

#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// Ivanov may read it; its only version is two chunks long.
const qint64 kStoredDoc = 200;
// The path is relative, as are the others here, so the test has to run with the server's program
// directory as its current directory. The file name pairs with the rows written in initTestCase:
// document 200, version 1.
const QString kStoredVersion = QStringLiteral("storage/200_1.ver");
// Ivanov may read it, with its password.
const qint64 kProtectedDoc = 201;
const QString kProtectedVersion = QStringLiteral("storage/201_1.ver");

// The password column and the download requests both carry this digest, not the plain word, so one
// helper serves the database row and the client side.
QString protectedDigest()
{
    return StorageUserRows::md5(QStringLiteral("secret"));
}

QString serverSettingsFile()
{
    return Registry::iniPath(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\") + g_serviceName);
}

// Owner bits are left out on purpose: openToOthers masks with this set, so whatever the owner may
// do never counts as open.
const QFileDevice::Permissions kGroupAndOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                 | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                 | QFileDevice::WriteOther | QFileDevice::ExeOther;
// This is mode 0644, which openToOthers would report as "r--r--". The setup puts it on files that
// the server is then expected to close.
const QFileDevice::Permissions kReadableToAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// The mode bits of group and others, as "rwxrwx" with dashes: empty for an
// owner-only file, so a failure names what is open.
QString openToOthers(const QString& path)
{
    const QFileDevice::Permissions mode = QFileInfo(path).permissions();
    // A missing file has no permission bits, so without this test it would pass the mask below and
    // look like a properly closed file.
    if (!QFileInfo::exists(path))
        return QStringLiteral("missing");
    if (!(mode & kGroupAndOthers))
        return QString();
    QString bits;
    // The order has to match the letters of "rwxrwx" position by position, since the loop uses one
    // index for both. Mode 0640, for example, gives "r-----", and 0755 gives "r-xr-x".
    const QList<QFileDevice::Permission> order{QFileDevice::ReadGroup, QFileDevice::WriteGroup,
                                               QFileDevice::ExeGroup,  QFileDevice::ReadOther,
                                               QFileDevice::WriteOther, QFileDevice::ExeOther};
    for (int i = 0; i < order.size(); ++i)
        bits += mode & order.at(i) ? QLatin1Char("rwxrwx"[i]) : QLatin1Char('-');
    return bits;
}

// The i / 251 term keeps the data from simply repeating every 256 bytes: byte 0 is 0, while byte
// 256 is (1792 + 1) & 0xff = 1. Without it both would be 0, and a block sent twice or out of place
// could go unnoticed. Sizes must stay below about 306 million, where i * 7 overflows an int.
QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

} // namespace

// Qt Test runs the slots in the order of their declaration, between initTestCase and
// cleanupTestCase. Most share the one server started in the setup, so what a slot leaves in the
// temp folder or the database is seen by later ones. newDatabaseIsOwnerOnly and takenPorts use a
// program directory and servers of their own.
class tst_FileChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // Declared first, so that the temp folder is looked at before the uploads of the later slots
    // touch it.
    void startEmptiesTheTempFolder();
    void filesAreOwnerOnly();
    void echo();
    void textRequestIsAnsweredInTextFrames();
    void unknownSessionsAreRefused_data();
    void unknownSessionsAreRefused();
    void soapBannerWsdlAndQuery();
    void loginUploadAndDownload();
    void protectedDocumentNeedsItsPassword_data();
    void protectedDocumentNeedsItsPassword();
    void clientFlagOneKeepsTheRecord_data();
    void clientFlagOneKeepsTheRecord();
    void newDatabaseIsOwnerOnly();
    void takenPorts();

private:
    // A session of Ivanov, once the server's caches are loaded.
    QString login();

    // Stays open beside the running server, which lets clientFlagOneKeepsTheRecord read the rows
    // the server writes.
    StorageDbFile m_file;
    // Null until the database, the files and the settings are ready; cleanupTestCase relies on
    // that to tell whether there is a server to stop.
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
};

void tst_FileChannel::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(SessionUsers::write(m_file.db()));
    QVERIFY(StorageDocRows::addDocument(m_file.db(), kStoredDoc, -1, StorageDocRows::Document, QStringLiteral("d200"),
                                        {{QStringLiteral("parent_perm"), 0}}));
    QVERIFY(StorageDocRows::addPermission(m_file.db(), kStoredDoc, SessionUsers::kIvanov, 1));
    QVERIFY(m_file.db().exec(QStringLiteral("INSERT INTO doc_versions (doc_id, version) VALUES (%1, 1)").arg(kStoredDoc)));
    // Differs from the first document in its password column, which holds the digest that a
    // download has to present.
    QVERIFY(StorageDocRows::addDocument(m_file.db(), kProtectedDoc, -1, StorageDocRows::Document,
                                        QStringLiteral("d201"),
                                        {{QStringLiteral("parent_perm"), 0}, {QStringLiteral("password"), protectedDigest()}}));
    QVERIFY(StorageDocRows::addPermission(m_file.db(), kProtectedDoc, SessionUsers::kIvanov, 1));
    QVERIFY(m_file.db().exec(QStringLiteral("INSERT INTO doc_versions (doc_id, version) VALUES (%1, 1)").arg(kProtectedDoc)));
    QVERIFY(QDir().mkpath(QStringLiteral("storage")));
    // Nine bytes over one chunk, so a download has to deal with a second, short chunk.
    QVERIFY(writeFile(kStoredVersion, patternBytes(int(FileClient::kChunk) + 9)));
    QVERIFY(writeFile(kProtectedVersion, patternBytes(300)));
    // Left by an upload that a stop broke off, and files made before the
    // service made its files owner-only.
    QVERIFY(QDir().mkpath(QStringLiteral("storage/temp/copy_1")));
    // One plain file and one folder with content, so the clearing at start has to handle both.
    // startEmptiesTheTempFolder looks for these two names in the log.
    QVERIFY(writeFile(QStringLiteral("storage/temp/input_1_stale"), "half an upload"));
    QVERIFY(writeFile(QStringLiteral("storage/temp/copy_1/x.tmp"), "x"));
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    // The modes are loosened before the start, so that the server meets files open to others. Done
    // after it, filesAreOwnerOnly could no longer tell whether opening a file closes it.
    QVERIFY(QFile::setPermissions(serverSettingsFile(), kReadableToAll));
    QVERIFY(QFile::setPermissions(StorageDbFile::path(), kReadableToAll));
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
}

void tst_FileChannel::cleanupTestCase()
{
    // Qt Test runs the cleanup even when initTestCase failed, and then there may be no server yet.
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    // The process object goes before the database file is removed, so no server is left using that
    // file.
    m_server.reset();
    m_file.remove();
}

void tst_FileChannel::startEmptiesTheTempFolder()
{
    // AllEntries takes in folders too, so a surviving copy_1 would fail here as well as a
    // surviving file.
    QCOMPARE(QDir(QStringLiteral("storage/temp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    for (const char* name : {"input_1_stale", "copy_1"})
        QVERIFY2(m_server->errors().contains(QByteArray("removed a leftover of an earlier run: \"") + name + '"'),
                 name);
    // The clearing must stop at the temp folder: version files lie one level above it.
    QVERIFY(QFileInfo::exists(kStoredVersion));
}

// What the service makes is its owner's alone, and the files holding
// secrets that it finds open to others are closed when it opens them.
void tst_FileChannel::filesAreOwnerOnly()
{
    // A session is given out after the caches have loaded, so by then the server has opened its
    // database and the modes below are those it left.
    const QString session = login();
    QVERIFY(!session.isEmpty());
    QCOMPARE(openToOthers(StorageDbFile::path()), QString());
    QCOMPARE(openToOthers(serverSettingsFile()), QString());

    // An upload under way is the file that becomes the version file.
    FileClient uploader;
    QVERIFY(uploader.connectTo(m_ports.data));
    // Two chunks are announced but one is sent, which keeps the upload unfinished and its temp
    // file in place while the mode is read.
    QVERIFY(uploader.sendRaw(FileClient::uploadFrame(-1, 1, session, 2 * FileClient::kChunk,
                                                     QStringLiteral("<command::no_file_command/>"))));
    QCOMPARE(uploader.nextAnswer().code, qint16(FileClient::Ready));
    // sendRaw passes bytes on as they are, so the chunk is scrambled here by hand. The Ready that
    // follows asks for the second chunk, which never comes.
    QVERIFY(uploader.sendRaw(FileClient::scrambled(QByteArray(int(FileClient::kChunk), 'v'))));
    QCOMPARE(uploader.nextAnswer().code, qint16(FileClient::Ready));
    const QStringList uploads = QDir(QStringLiteral("storage/temp")).entryList(QDir::Files);
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(openToOthers(QStringLiteral("storage/temp/") + uploads.first()), QString());
    uploader.close();
    // The server notices the closed connection in its own time, hence the wait. Later slots
    // compare this folder with an empty list, so the broken upload has to be gone before they run.
    QTRY_COMPARE(QDir(QStringLiteral("storage/temp")).entryList(QDir::Files), QStringList());

    const QFileInfoList logs = QDir(QStringLiteral("log")).entryInfoList(QDir::Files);
    // Without this check an empty log folder would let the loop below pass without testing a
    // single file.
    QVERIFY(!logs.isEmpty());
    for (const QFileInfo& log : logs)
        QCOMPARE(openToOthers(log.filePath()), QString());
}

// A first start makes the storage database, and makes it owner-only.
void tst_FileChannel::newDatabaseIsOwnerOnly()
{
    // Declared first and so destroyed last: the directory outlives the server that works in it.
    TestProgramDir dir;
    const ServerPorts ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    ServerProcess server;
    QVERIFY2(server.start(ports.cmd), server.errors());
    QCOMPARE(openToOthers(StorageDbFile::path()), QString());
    // For a folder the execute bits matter too, as they let others reach the files inside;
    // openToOthers covers them.
    QCOMPARE(openToOthers(QStringLiteral("bases")), QString());
    QCOMPARE(openToOthers(serverSettingsFile()), QString());
    QCOMPARE(server.stop(), 0);
}

void tst_FileChannel::echo()
{
    FileClient client;
    QVERIFY(client.connectTo(m_ports.data));
    QVERIFY(client.sendRaw(FileClient::frame(FileClient::Echo)));
    QVERIFY(client.waitClosed());
    // The raw bytes are compared instead of a parsed answer, which pins the frame layout itself.
    // Reading them after waitClosed means that extra bytes sent before the close would also fail
    // the test.
    QCOMPARE(client.pending(), QByteArray::fromHex("00000002000c"));
}

// A request of the command channel's kind, sent plain: no session exists,
// so the answer says so, in a text frame on this connection.
void tst_FileChannel::textRequestIsAnsweredInTextFrames()
{
    FileClient client;
    QVERIFY(client.connectTo(m_ports.data));
    QVERIFY(client.sendRaw(FileClient::textFrame(QStringLiteral("<command::is_alive session_id=\"1_1\"/>"))));
    const FileClient::Answer answer = client.nextAnswer();
    QCOMPARE(answer.code, qint16(FileClient::Text));
    QCOMPARE(answer.text(), QStringLiteral("<command::session_not_found replaced=\"0\"/>\n"));
    // Unlike an echo, a text request leaves the connection open, even when its session is unknown.
    QVERIFY(client.isConnected());
}

// Both requests get the same answer code, so the expected log text is what tells the two refusals
// apart.
void tst_FileChannel::unknownSessionsAreRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("upload") << FileClient::uploadFrame(-1, 1, QStringLiteral("77_7"), 10,
                                                       QStringLiteral("<command::create_doc/>"))
                            << QByteArray("access denied!! -1 0");
    QTest::newRow("download") << FileClient::downloadFrame(5, 0, QStringLiteral("77_7"))
                              << QByteArray("session not found!");
}

void tst_FileChannel::unknownSessionsAreRefused()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, logged);
    FileClient client;
    QVERIFY(client.connectTo(m_ports.data));
    QVERIFY(client.sendRaw(request));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::Denied));
    // The answer and the log reach the test by different ways, so the log line may arrive after
    // the client has its answer.
    QTRY_VERIFY(m_server->errors().contains(logged));
    // A refused upload must not leave even an empty file behind.
    QCOMPARE(QDir(QStringLiteral("storage/temp")).entryList(QDir::Files), QStringList());
}

void tst_FileChannel::soapBannerWsdlAndQuery()
{
    const SoapClient::Answer banner = SoapClient::exchange(m_ports.soap, "GET / HTTP/1.1\r\n\r\n", true);
    QCOMPARE(banner.body, QByteArray("ZIM_STORAGE_SERVER"));
    const SoapClient::Answer wsdl = SoapClient::exchange(m_ports.soap, "GET /razorerozora.zuda HTTP/1.1\r\n\r\n", true);
    // The address in the WSDL has to carry the port this run was given, so a fixed port in the
    // served text would fail here.
    QVERIFY(wsdl.body.contains(QStringLiteral("location=\"http://127.0.0.1:%1/razarazuroru.cgi\"")
                                   .arg(m_ports.soap)
                                   .toUtf8()));
    // An empty query is answered with success and an array of zero entries, although the database
    // holds two documents.
    const SoapClient::Answer documents = SoapClient::exchange(m_ports.soap, SoapClient::getDocuments({}));
    QCOMPARE(documents.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(documents.body.contains("ns:DocInfo[0]"));
}

// A client's whole road: a login on the command port opens the session
// under which the data port takes an upload, chunk by chunk, and sends a
// stored version back. The upload's request names no file command, so the
// server keeps nothing of it.
QString tst_FileChannel::login()
{
    CommandClient commands;
    // Failure is reported as an empty string, because the QVERIFY macros cannot return a value
    // from this function; callers check for it.
    if (!commands.connectTo(m_ports.cmd))
        return QString();
    const QString loginRequest =
        QStringLiteral("<command::login client_type=\"2\" protocol_version=\"10\" version=\"202201\" "
                       "login=\"Ivanov\" password=\"%1\" host=\"pc-7\" system_login=\"ivanov\" ip=\"10.0.0.9\"/>")
            .arg(SessionUsers::password());
    // Refused with a code while the caches still load.
    QString session;
    // The lambda sends the login again until a session id comes back, for at most ten seconds. It
    // stores the id as it tests it, so after a timeout the string is still empty.
    QTest::qWaitFor([&] { return !(session = ReplyShape::loginSessionId(commands.request(loginRequest))).isEmpty(); },
                    10000);
    // The command connection ends with this function, yet callers go on using the session on the
    // data port.
    return session;
}

void tst_FileChannel::loginUploadAndDownload()
{
    const QString session = login();
    QVERIFY(!session.isEmpty());

    // One byte over a chunk is the smallest size that needs two, so the last chunk is a single
    // byte.
    const QByteArray upload = patternBytes(int(FileClient::kChunk) + 1);
    FileClient uploader;
    QVERIFY(uploader.connectTo(m_ports.data));
    QVERIFY(uploader.sendRaw(FileClient::uploadFrame(-1, 1, session, upload.size(),
                                                     QStringLiteral("<command::no_file_command/>"))));
    QCOMPARE(uploader.nextAnswer().code, qint16(FileClient::Ready));
    // One Ready for two chunks: it follows the first and asks for the second. The last chunk gets
    // none.
    QCOMPARE(uploader.sendChunks(upload), QList<qint16>{FileClient::Ready});
    // The client is not told that its upload was dropped, so the log is watched instead. Waiting
    // for it first also keeps the folder check below from running too early.
    QTRY_VERIFY(m_server->errors().contains("upload dropped: its request builds no command"));
    QCOMPARE(QDir(QStringLiteral("storage/temp")).entryList(QDir::Files), QStringList());

    FileClient downloader;
    QVERIFY(downloader.connectTo(m_ports.data));
    // The second argument is 0 here and 1 in the later downloads of this document; both bring its
    // single version.
    QVERIFY(downloader.sendRaw(FileClient::downloadFrame(kStoredDoc, 0, session)));
    const FileClient::Answer header = downloader.nextAnswer();
    QCOMPARE(header.code, qint16(FileClient::Header));
    const QByteArray stored = readFile(kStoredVersion);
    QCOMPARE(header.fileSize(), qint64(stored.size()));
    QCOMPARE(downloader.fetch(stored.size()), stored);
}

// Asking for the stored file by name (flag 8), or saying the download is
// the update senders' (flag 1), opens nothing that the plain request keeps
// closed.
void tst_FileChannel::protectedDocumentNeedsItsPassword_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("code");
    // A well-formed digest of another word, so the refusal comes from its value and not from its
    // form.
    const QString wrong = StorageUserRows::md5(QStringLiteral("guess"));
    // The value 9 is flags 1 and 8 together. Four values with three passwords make twelve rows;
    // the tracking loop below adds six.
    for (int flags : {0, 1, 8, 9}) {
        const QByteArray suffix = ", flags " + QByteArray::number(flags);
        QTest::newRow("no password" + suffix) << int(FileClient::Download) << QString() << flags
                                              << int(FileClient::WrongPassword);
        QTest::newRow("wrong password" + suffix) << int(FileClient::Download) << wrong << flags
                                                 << int(FileClient::WrongPassword);
        QTest::newRow("its password" + suffix) << int(FileClient::Download) << protectedDigest() << flags
                                               << int(FileClient::Header);
    }
    for (int flags : {0, 8, 9}) {
        const QByteArray suffix = ", flags " + QByteArray::number(flags);
        QTest::newRow("tracking, no password" + suffix) << int(FileClient::DownloadWithTracking) << QString()
                                                        << flags << int(FileClient::WrongPassword);
        QTest::newRow("tracking, its password" + suffix) << int(FileClient::DownloadWithTracking)
                                                         << protectedDigest() << flags
                                                         << int(FileClient::HeaderWithXml);
    }
}

void tst_FileChannel::protectedDocumentNeedsItsPassword()
{
    QFETCH(int, type);
    QFETCH(QString, password);
    QFETCH(int, flags);
    QFETCH(int, code);
    const QString session = login();
    QVERIFY(!session.isEmpty());
    FileClient client;
    QVERIFY(client.connectTo(m_ports.data));
    // The table columns are plain ints, so the flags and the type are narrowed here to the widths
    // the frame takes.
    QVERIFY(client.sendRaw(
        FileClient::downloadFrame(kProtectedDoc, 1, session, password, qint8(flags), QString(), qint16(type))));
    const FileClient::Answer answer = client.nextAnswer();
    QCOMPARE(answer.code, qint16(code));
    if (code == FileClient::WrongPassword) {
        // A refusal carries nothing beyond its code, not even the file size.
        QCOMPARE(answer.payload, QByteArray());
        return;
    }
    const QByteArray stored = readFile(kProtectedVersion);
    // Holds for both header kinds: the plain one and the one with XML each give the file size.
    QCOMPARE(answer.fileSize(), qint64(stored.size()));
    QCOMPARE(client.fetch(stored.size()), stored);
}

void tst_FileChannel::clientFlagOneKeepsTheRecord_data()
{
    QTest::addColumn<int>("flags");
    QTest::newRow("flag 1") << 1;
    QTest::newRow("flags 1 and 8") << 9;
}

// The history entry and the journal row of a finished download are written
// whatever the client's flags say.
void tst_FileChannel::clientFlagOneKeepsTheRecord()
{
    QFETCH(int, flags);
    const QString session = login();
    QVERIFY(!session.isEmpty());
    const QString historyRows =
        QStringLiteral("SELECT user_id, type, params FROM doc_history WHERE doc_id = %1").arg(kStoredDoc);
    // This document's rows only: the journal row of an earlier test's
    // download may still be on its way.
    const QString journalRows = QStringLiteral(
        "SELECT user_id, event_type, full_name FROM access_history WHERE event_type = 10 AND full_name = 'd200'");
    // Counted beforehand because loginUploadAndDownload and the previous data row download the
    // same document, so a fixed number would not do.
    const int historyBefore = m_file.db().rows(historyRows).size();
    const int journalBefore = m_file.db().rows(journalRows).size();
    FileClient client;
    QVERIFY(client.connectTo(m_ports.data));
    QVERIFY(client.sendRaw(FileClient::downloadFrame(kStoredDoc, 1, session, QString(), qint8(flags))));
    const FileClient::Answer header = client.nextAnswer();
    QCOMPARE(header.code, qint16(FileClient::Header));
    // The file is fetched to its end, since the records belong to a finished download.
    QCOMPARE(client.fetch(header.fileSize()), readFile(kStoredVersion));
    const QString user = QString::number(SessionUsers::kIvanov);
    // The rows may be written after the client has its last byte, hence the wait. Only when the
    // count has grown does last() have a new row to show.
    QTRY_COMPARE(m_file.db().rows(historyRows).size(), historyBefore + 1);
    // Columns come joined by "|" in the order of the SELECT: user_id, type, params.
    QCOMPARE(m_file.db().rows(historyRows).last(), user + QStringLiteral("|2|1"));
    QTRY_COMPARE(m_file.db().rows(journalRows).size(), journalBefore + 1);
    QCOMPARE(m_file.db().rows(journalRows).last(), user + QStringLiteral("|10|d200"));
}

// Without the file channel the server does not run; without SOAP it does.
void tst_FileChannel::takenPorts()
{
    TestProgramDir dir;
    QTcpServer holder;
    // Port 0 lets the system pick a free one. The holder keeps it until the function ends, so both
    // servers below find it taken.
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    const ServerPorts ports = useFreePorts();
    // Replaces just one of the free ports chosen above, so the file channel is the sole port in
    // conflict.
    writeServerSetting(QStringLiteral("data_port"), holder.serverPort());
    QVERIFY(ServerProcess::install());
    ServerProcess withoutFiles;
    withoutFiles.process().setProcessEnvironment(ServerProcess::environment());
    // Started through the bare process, as this server is expected to end by itself instead of
    // coming up on its command port.
    withoutFiles.process().start(ServerProcess::executable(), QStringList{QStringLiteral("-e")});
    QVERIFY(withoutFiles.finish() != 0);
    QVERIFY2(withoutFiles.errors().contains(QByteArray("port: ") + QByteArray::number(holder.serverPort())),
             withoutFiles.errors());

    // The file channel gets its free port back and the conflict moves to SOAP; otherwise this
    // server would end like the first.
    writeServerSetting(QStringLiteral("data_port"), ports.data);
    writeServerSetting(QStringLiteral("soap_port"), holder.serverPort());
    ServerProcess withoutSoap;
    QVERIFY2(withoutSoap.start(ports.cmd), withoutSoap.errors());
    QTRY_VERIFY(withoutSoap.errors().contains("SOAP init error:"));
    FileClient client;
    // A successful connection shows that the file channel works despite the SOAP error logged
    // before.
    QVERIFY(client.connectTo(ports.data));
    QCOMPARE(withoutSoap.stop(), 0);
}

// The sockets and child processes need a Qt event loop but no display, so the guiless main is
// enough. The moc include below is required because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(tst_FileChannel)
#include "tst_filechannel.moc"
