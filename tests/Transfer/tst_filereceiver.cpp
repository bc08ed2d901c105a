// Uploads over the in-process file server, ended by a file command of the
// test's own: the status after each chunk, the bytes on disk, the refusals,
// the session the file command runs under, and every way an upload can fail
// without leaving a file behind.
#include "CmdCreator/cmdcreator.h"
#include "SQL/sqlcommandthread.h"
#include "Transfer/filereceiver.h"
#include "Transfer/uploadslot.h"
#include "filechanneldata.h"
#include "filechannelfixture.h"
#include "fileclient.h"
#include "filesizelimit.h"
#include "logcapture.h"
#include "pacedburst.h"
#include "notrun.h"
#include "sqlqueuegate.h"
#include "serversettings.h"
#include "testvolume.h"

#include "accessMonitoring/accessmonitoringmgr.h"
#include "logging.h"
#include "pacedoutput.h"

#include <QDir>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QFileInfo>
#include <QtTest>

#include <atomic>

#include <sys/socket.h>

namespace {

using Data = FileChannelData;

const QString kStore = QStringLiteral("command::store");

// The file command of the test: answers with the size of the file it got
// and the session it acts under, and remembers the file.
class StoreCommand : public Command
{
    Q_OBJECT

public:
    static QString s_lastPath;

    explicit StoreCommand(const QString& filePath)
        : m_path(filePath)
    {
    }
    void execute() override
    {
        s_lastPath = m_path;
        emit signalSendCmd(socket, QStringLiteral("stored %1 %2").arg(QFileInfo(m_path).size()).arg(context().sessionId));
    }

private:
    QString m_path;
};

QString StoreCommand::s_lastPath;

const QString kHeldStore = QStringLiteral("command::held_store");

// The same, held on its connection's thread until the test opens its gate,
// as a write waited for holds a real upload's last step.
class HeldStoreCommand : public StoreCommand
{
    Q_OBJECT

public:
    static QSemaphore s_begun;
    static QSemaphore s_gate;

    using StoreCommand::StoreCommand;
    void execute() override
    {
        s_begun.release();
        s_gate.acquire();
        StoreCommand::execute();
    }
};

QSemaphore HeldStoreCommand::s_begun;
QSemaphore HeldStoreCommand::s_gate;

CmdParser* makeParser()
{
    return new CmdParser(
        {}, {new TestFileCommandFactory(
                 kStore, [](const QDomElement&, const QString& path) { return new StoreCommand(path); },
                 SessionSource::Connection),
             new TestFileCommandFactory(
                 kHeldStore, [](const QDomElement&, const QString& path) { return new HeldStoreCommand(path); },
                 SessionSource::Connection)});
}

QString store(const QString& session = QString())
{
    return session.isEmpty() ? QStringLiteral("<command::store/>")
                             : QStringLiteral("<command::store session_id=\"%1\"/>").arg(session);
}

QString tempDir()
{
    return QStringLiteral("storage/temp");
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files);
}

const qint64 kMebibyte = 1024 * 1024;
// The uploads' folder, where a test of their room has a volume of its own.
const qint64 kVolumeMb = 64;

// A reserve larger than any disk.
void leaveNoRoom()
{
    writeServerSetting(QStringLiteral("upload_free_space_reserve_mb"), qint64(1) << 30);
}

// The uploads' folder on an empty volume of the test's own, so that no
// other process moves its free space, with roomMb MiB of it left to uploads.
bool leaveRoomMb(TestVolume& volume, qint64 roomMb, QString* why)
{
    if (!volume.mount(tempDir(), kVolumeMb, why))
        return false;
    writeServerSetting(QStringLiteral("upload_free_space_reserve_mb"), kVolumeMb - roomMb);
    return true;
}

// The opening answer to an upload of size bytes; the connection stays open.
qint16 openUpload(FileClient& client, quint16 port, const QString& session, qint64 size)
{
    if (!client.connectTo(port) || !client.sendRaw(FileClient::uploadFrame(-1, 1, session, size, store())))
        return -1;
    return client.nextAnswer().code;
}

// The threads of the process: an upload's writer among them while it runs.
int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// How a half-done upload ends.
enum Ending {
    ClientGone,
    ClientGoneInAChunk,
    ClientResetInAChunk, // the connection reset, not closed
    IdleLimit,
    ServiceStopInAChunk,
};

} // namespace

Q_DECLARE_METATYPE(Ending)

class tst_FileReceiver : public QObject
{
    Q_OBJECT

public:
    // While the process has one thread.
    static void initMain() { TestVolume::privateMounts(); }

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void uploads_data();
    void uploads();
    void chunksSentAheadStayWhole();
    void chunksArrivingInPiecesStayWhole();
    void refusals_data();
    void refusals();
    void sessionOfTheFileCommand_data();
    void sessionOfTheFileCommand();
    void sessionEndedDuringTheUpload();
    void requestWithoutCommandLeavesNoFile();
    void endedUploadsLeaveNoFile_data();
    void endedUploadsLeaveNoFile();
    void unwritableFolder();
    void failedWriteAnsweredAtTheNextStatus_data();
    void failedWriteAnsweredAtTheNextStatus();
    void exportKind();
    void sizeOutOfBounds_data();
    void sizeOutOfBounds();
    void uploadNeedsRoom_data();
    void uploadNeedsRoom();
    void uploadsUnderWayShareTheRoom();
    void uploadsPerSession();
    void refusedUploadsArePacedPerUser_data();
    void refusedUploadsArePacedPerUser();
    void stopAnswersTheUploadItFinishes_data();
    void stopAnswersTheUploadItFinishes();

private:
    // Why the tests of the uploads' room cannot have a volume of their own.
    QString m_noVolume;
    Data m_data;
    std::unique_ptr<CmdParser> m_parser;
    std::unique_ptr<TestFileServer> m_server;
};

// The message files of the refusals: file 130 of a message that the author
// wrote about document 101; file 131 of none.
const qint64 kMessageFile = 130;
const qint64 kStrayMessageFile = 131;

void tst_FileReceiver::initTestCase()
{
    TestVolume::privateMounts(&m_noVolume);
    QVERIFY(m_data.build());
    QVERIFY(m_data.db().exec(QStringLiteral("INSERT INTO doc_messages (id, doc_id, date, id_from, id_to, message) "
                                            "VALUES (1, %1, '20240305100000', %2, %2, 'see')")
                                 .arg(Data::Document)
                                 .arg(Data::Author)));
    QVERIFY(m_data.db().exec(
        QStringLiteral("INSERT INTO doc_message_files (message_id, file_id) VALUES (1, %1)").arg(kMessageFile)));
    m_parser.reset(makeParser());
    m_server = std::make_unique<TestFileServer>(m_parser.get());
}

void tst_FileReceiver::init()
{
    // Every case's refusals are its own, whoever was refused before.
    PacedOutput::setClock(nullptr);
    QDir(tempDir()).removeRecursively();
    QFile::remove(tempDir());
    StoreCommand::s_lastPath.clear();
}

void tst_FileReceiver::cleanupTestCase()
{
    writeServerSetting(QStringLiteral("upload_free_space_reserve_mb"), QVariant());
    writeServerSetting(QStringLiteral("uploads_per_session"), QVariant());
    m_server.reset();
    m_parser.reset();
    SQLCommandThread::stopInstance();
    m_data.remove();
}

void tst_FileReceiver::uploads_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("one byte") << 1;
    QTest::newRow("one chunk") << int(Data::kChunk);
    QTest::newRow("a chunk and a byte") << int(Data::kChunk) + 1;
    QTest::newRow("two chunks") << 2 * int(Data::kChunk);
    QTest::newRow("two chunks and a half") << 5 * int(Data::kChunk) / 2;
}

// A status 3 opens the upload and follows every chunk but the last (none
// for an empty file); then the file command answers, the file on disk being
// the upload unscrambled chunk by chunk, under a name of the server's own in
// its temporary folder.
void tst_FileReceiver::uploads()
{
    QFETCH(int, size);
    const QByteArray data = Data::randomBytes(size, quint32(size));
    const QString session = openSession(Data::Checker);
    FileClient client;
    QVERIFY(client.connectTo(m_server->port()));
    QVERIFY(client.sendRaw(FileClient::uploadFrame(Data::Document, 1, session, size, store())));
    if (size > 0) {
        QCOMPARE(client.nextAnswer().code, qint16(FileClient::Ready));
        const int chunks = int((size + Data::kChunk - 1) / Data::kChunk);
        QCOMPARE(client.sendChunks(data), QList<qint16>(QVector<qint16>(chunks - 1, FileClient::Ready).toList()));
    }
    const FileClient::Answer answer = client.nextAnswer();
    QCOMPARE(answer.code, qint16(FileClient::Text));
    QCOMPARE(answer.text(), QStringLiteral("stored %1 %2").arg(size).arg(session));
    QCOMPARE(QFileInfo(StoreCommand::s_lastPath).absolutePath(), QFileInfo(tempDir()).absoluteFilePath());
    QVERIFY2(QFileInfo(StoreCommand::s_lastPath).fileName().startsWith(QLatin1String("input_")),
             qPrintable(StoreCommand::s_lastPath));
    QCOMPARE(readFile(StoreCommand::s_lastPath), data);
    QVERIFY(client.isConnected());
}

// A client that does not wait for the statuses still gets its chunks cut
// where it cut them.
void tst_FileReceiver::chunksSentAheadStayWhole()
{
    const QByteArray data = Data::randomBytes(2 * int(Data::kChunk) + 10, 9);
    QByteArray stream = FileClient::uploadFrame(-1, 1, openSession(Data::Reader), data.size(), store());
    for (qint64 at = 0; at < data.size(); at += Data::kChunk)
        stream += FileClient::scrambled(data.mid(int(at), int(Data::kChunk)));
    FileClient client;
    QVERIFY(client.connectTo(m_server->port()));
    QVERIFY(client.sendRaw(stream));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(client.nextAnswer().code, qint16(FileClient::Ready));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::Text));
    QCOMPARE(readFile(StoreCommand::s_lastPath), data);
}

// Each piece of a chunk is unscrambled and written as it comes: pieces that
// start anywhere in a chunk, and pieces that straddle two chunks, give the
// same file.
void tst_FileReceiver::chunksArrivingInPiecesStayWhole()
{
    const QByteArray data = Data::randomBytes(2 * int(Data::kChunk) + 10, 11);
    QByteArray chunks;
    for (qint64 at = 0; at < data.size(); at += Data::kChunk)
        chunks += FileClient::scrambled(data.mid(int(at), int(Data::kChunk)));
    FileClient client;
    QVERIFY(client.connectTo(m_server->port()));
    QVERIFY(client.sendRaw(FileClient::uploadFrame(-1, 1, openSession(Data::Reader), data.size(), store())));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::Ready));
    // The first bytes one by one, where the key has not settled yet.
    for (const QByteArray& piece : cutInPieces(chunks.left(40), 1))
        QVERIFY(client.sendRaw(piece));
    for (const QByteArray& piece : cutInPieces(chunks.mid(40), 77777))
        QVERIFY(client.sendRaw(piece));
    for (int i = 0; i < 2; ++i)
        QCOMPARE(client.nextAnswer().code, qint16(FileClient::Ready));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::Text));
    QCOMPARE(readFile(StoreCommand::s_lastPath), data);
}

void tst_FileReceiver::refusals_data()
{
    QTest::addColumn<qint64>("user");
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<int>("kind");
    // User, event type, action, object, params, document and kind; none
    // without a user to name.
    QTest::addColumn<QString>("journalRow");
    QTest::newRow("unknown session, no document") << qint64(0) << qint64(-1) << 1 << QString();
    QTest::newRow("read-only document") << qint64(Data::Reader) << qint64(Data::Document) << 1
                                        << "3|3|9|d101||101##1";
    QTest::newRow("uncached document") << qint64(Data::Checker) << qint64(999) << 1 << "4|3|9|||999##1";
    QTest::newRow("conclusion without the rights")
        << qint64(Data::Reader) << qint64(Data::Document) << 11 << "3|3|9|d101||101##11";
    // The journal's object filter finds the row by the document; the file
    // is in the params.
    QTest::newRow("message file of a document she may not read")
        << qint64(Data::Stranger) << kMessageFile << int(DocInfo::MessageFile) << "5|3|9|d101|19##130|101##1";
    QTest::newRow("message file of no message")
        << qint64(Data::Stranger) << kStrayMessageFile << int(DocInfo::MessageFile) << "5|3|9||19##131|0##19";
}

// Status 9, nothing stored; what the client sends anyway is dropped with
// status 3. A user refused for his rights is journalled by name, with the
// document, and makes no server-error row.
void tst_FileReceiver::refusals()
{
    QFETCH(qint64, user);
    QFETCH(qint64, docId);
    QFETCH(int, kind);
    QFETCH(QString, journalRow);
    const QString session = user == 0 ? QStringLiteral("4242_42") : openSession(user);
    drainSqlQueue();
    QVERIFY(m_data.db().exec(QStringLiteral("DELETE FROM access_history")));
    AccessMonitoringMgr::installJournalSink();
    const auto noSink = qScopeGuard([] { Utils::setJournalSink(nullptr); });
    LogCapture capture(Utils::messageHandler);
    FileClient client;
    QVERIFY(client.connectTo(m_server->port()));
    QVERIFY(client.sendRaw(FileClient::uploadFrame(docId, kind, session, 10, store())));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::Denied));
    QCOMPARE(capture.errorCount(QStringLiteral("access denied!! %1 %2").arg(docId).arg(user)), 1);
    QVERIFY(client.sendRaw(QByteArray(10, 'x')));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::Ready));
    QVERIFY(!client.nextAnswer(200).received);
    QCOMPARE(filesIn(tempDir()), QStringList());
    QVERIFY(StoreCommand::s_lastPath.isEmpty());
    drainSqlQueue();
    const QStringList rows = m_data.db().rows(QStringLiteral("SELECT user_id, event_type, action, full_name, params, "
                                                             "add_info FROM access_history WHERE event_type <> 11"));
    QCOMPARE(rows, journalRow.isEmpty() ? QStringList() : QStringList{journalRow});
    QCOMPARE(m_data.errorRows(QStringLiteral("access denied!!")).size(), journalRow.isEmpty() ? 1 : 0);
}

void tst_FileReceiver::sessionOfTheFileCommand_data()
{
    QTest::addColumn<bool>("named");
    QTest::addColumn<bool>("other");
    QTest::newRow("named by the request") << true << false;
    QTest::newRow("taken from the upload") << false << false;
    QTest::newRow("another session") << true << true;
}

// The file command acts under the upload's session; a request naming
// another session runs nothing and keeps no file.
void tst_FileReceiver::sessionOfTheFileCommand()
{
    QFETCH(bool, named);
    QFETCH(bool, other);
    const QString session = openSession(Data::Reader);
    const QString requestSession = other ? openSession(Data::Checker) : session;
    FileClient client;
    QVERIFY(client.connectTo(m_server->port()));
    QVERIFY(client.sendRaw(FileClient::uploadFrame(-1, 1, session, 3, store(named ? requestSession : QString()))));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::Ready));
    QVERIFY(client.sendRaw(FileClient::scrambled("abc")));
    const FileClient::Answer answer = client.nextAnswer();
    if (other) {
        QCOMPARE(answer.code, qint16(FileClient::Denied));
        QVERIFY(StoreCommand::s_lastPath.isEmpty());
        QCOMPARE(filesIn(tempDir()), QStringList());
        return;
    }
    QCOMPARE(answer.text(), QStringLiteral("stored 3 %1").arg(session));
}

// The command that would have taken the file never runs for a session that
// ended while the file came, and the file goes.
void tst_FileReceiver::sessionEndedDuringTheUpload()
{
    const QString session = openSession(Data::Reader);
    FileClient client;
    QVERIFY(client.connectTo(m_server->port()));
    QVERIFY(client.sendRaw(FileClient::uploadFrame(-1, 1, session, 3, store())));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::Ready));
    SessionRegistry::instance()->removeUser(session);
    QVERIFY(client.sendRaw(FileClient::scrambled("abc")));
    QCOMPARE(client.nextAnswer().text(), CmdCreator::sessionNotFound(false));
    QVERIFY(StoreCommand::s_lastPath.isEmpty());
    QTRY_COMPARE(filesIn(tempDir()), QStringList());
}

void tst_FileReceiver::requestWithoutCommandLeavesNoFile()
{
    LogCapture capture;
    FileClient client;
    QVERIFY(client.connectTo(m_server->port()));
    QVERIFY(client.sendRaw(FileClient::uploadFrame(-1, 1, openSession(Data::Reader), 0,
                                                   QStringLiteral("<command::create_doc name=\"x\"/>"))));
    QTRY_COMPARE(capture.errorCount(QStringLiteral("invalid tag: \"command::create_doc\"")), 1);
    QTRY_COMPARE(filesIn(tempDir()), QStringList());
    QVERIFY(!client.nextAnswer(200).received);
}

void tst_FileReceiver::endedUploadsLeaveNoFile_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::newRow("client gone") << ClientGone;
    // The rest of a chunk is read straight from the network: the end of the
    // connection is found there too.
    QTest::newRow("client gone in a chunk") << ClientGoneInAChunk;
    QTest::newRow("connection reset in a chunk") << ClientResetInAChunk;
    QTest::newRow("idle limit") << IdleLimit;
    QTest::newRow("service stop in a chunk") << ServiceStopInAChunk;
}

// Half an upload is no file, and the thread that wrote its pieces ends
// with it, however the connection ends, a write under way or not.
void tst_FileReceiver::endedUploadsLeaveNoFile()
{
    QFETCH(Ending, ending);
    const bool inAChunk = ending == ClientGoneInAChunk || ending == ClientResetInAChunk || ending == ServiceStopInAChunk;
    writeServerSetting(QStringLiteral("file_idle_timeout_ms"), ending == IdleLimit ? 300 : 0);
    auto server = std::make_unique<TestFileServer>(m_parser.get());
    writeServerSetting(QStringLiteral("file_idle_timeout_ms"), 0);
    const QString session = openSession(Data::Reader);
    const int threadsBefore = threadCount();
    FileClient client;
    QVERIFY(client.connectTo(server->port()));
    QVERIFY(client.sendRaw(FileClient::uploadFrame(-1, 1, session, 2 * Data::kChunk, store())));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::Ready));
    QVERIFY(client.sendRaw(FileClient::scrambled(QByteArray(int(Data::kChunk), 'a'))));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::Ready));
    QCOMPARE(filesIn(tempDir()).size(), 1);
    if (inAChunk) {
        QVERIFY(client.sendRaw(FileClient::scrambled(QByteArray(int(Data::kChunk) / 2, 'b'))));
        // Some of it taken, so that pieces are with the writer.
        QTRY_VERIFY(QFileInfo(tempDir() + QLatin1Char('/') + filesIn(tempDir()).value(0)).size() > Data::kChunk);
    }
    if (ending == ClientResetInAChunk) {
        // Closing with a zero linger time sends a reset.
        const linger reset{1, 0};
        QCOMPARE(::setsockopt(int(client.socket().socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    }
    if (ending == IdleLimit)
        QVERIFY(client.waitClosed(5000));
    else if (ending == ServiceStopInAChunk)
        server.reset();
    else
        client.close();
    QTRY_COMPARE(filesIn(tempDir()), QStringList());
    if (server)
        QTRY_COMPARE(server->server.connectionCount(), 0);
    QTRY_VERIFY2(threadCount() <= threadsBefore, qPrintable(QString::number(threadCount())));
    QVERIFY(StoreCommand::s_lastPath.isEmpty());
}

// A file in place of the temporary folder: the upload cannot be kept.
void tst_FileReceiver::unwritableFolder()
{
    QDir().mkpath(QStringLiteral("storage"));
    QVERIFY(writeFile(tempDir(), "not a folder"));
    LogCapture capture;
    FileClient client;
    QVERIFY(client.connectTo(m_server->port()));
    QVERIFY(client.sendRaw(FileClient::uploadFrame(-1, 1, openSession(Data::Reader), 5, store())));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::NotFound));
    QVERIFY(client.sendRaw(FileClient::scrambled("abcde")));
    QVERIFY(!client.nextAnswer(200).received);
    QVERIFY(StoreCommand::s_lastPath.isEmpty());
    QVERIFY(capture.errorCount(QStringLiteral(":FS_Err:")) >= 1);
}

void tst_FileReceiver::failedWriteAnsweredAtTheNextStatus_data()
{
    QTest::addColumn<qint64>("room");
    QTest::addColumn<bool>("ahead");
    QTest::addColumn<int>("readyChunks");
    const qint64 chunk = Data::kChunk;
    for (bool ahead : {false, true}) {
        const char* const way = ahead ? " sent ahead" : "";
        QTest::addRow("in the first piece%s", way) << qint64(1000) << ahead << 0;
        QTest::addRow("in a middle piece of the second chunk%s", way) << chunk + chunk / 3 << ahead << 1;
        QTest::addRow("in the last piece of the second chunk%s", way) << 2 * chunk - 10 << ahead << 1;
        QTest::addRow("at the start of the last chunk%s", way) << 2 * chunk << ahead << 2;
    }
}

// A write that fails (no room left for the file) is answered with status 8
// in the place of the first status after it is known: its own chunk's, or
// the next one's when the chunk was answered while its last pieces were
// still being written; never earlier, and the last chunk's place at the
// latest, even when the client sent the following chunks ahead. Nothing is
// answered after it, the file goes and the file command never runs. (The
// last chunk's few bytes fail only when the finished file is flushed: the
// same status in its place.)
void tst_FileReceiver::failedWriteAnsweredAtTheNextStatus()
{
    QFETCH(qint64, room);
    QFETCH(bool, ahead);
    QFETCH(int, readyChunks);
    const QByteArray data = Data::randomBytes(2 * int(Data::kChunk) + 10, 13);
    QByteArray chunks;
    for (qint64 at = 0; at < data.size(); at += Data::kChunk)
        chunks += FileClient::scrambled(data.mid(int(at), int(Data::kChunk)));
    const int chunkCount = 3;
    LogCapture capture;
    FileClient client;
    QVERIFY(client.connectTo(m_server->port()));
    QVERIFY(client.sendRaw(FileClient::uploadFrame(-1, 1, openSession(Data::Reader), data.size(), store())));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::Ready));
    QList<qint16> codes;
    {
        FileSizeLimit limit(room);
        QVERIFY(limit.isSet());
        if (ahead) {
            QVERIFY(client.sendRaw(chunks));
            while (codes.size() < chunkCount && (codes.isEmpty() || codes.last() == FileClient::Ready))
                codes << client.nextAnswer().code;
        } else {
            codes = client.sendChunks(data);
            // The last chunk is sent without waiting for a status.
            if (codes.size() == chunkCount - 1 && codes.last() == FileClient::Ready)
                codes << client.nextAnswer().code;
        }
    }
    QVERIFY2(codes.size() == readyChunks + 1 || (codes.size() == readyChunks + 2 && codes.size() <= chunkCount),
             qPrintable(QStringLiteral("%1 answers").arg(codes.size())));
    QList<qint16> expected(QVector<qint16>(codes.size() - 1, FileClient::Ready).toList());
    expected << FileClient::NotFound;
    QCOMPARE(codes, expected);
    const QByteArray rest = chunks.mid(int(Data::kChunk) * codes.size());
    if (!ahead && !rest.isEmpty())
        QVERIFY(client.sendRaw(rest));
    QVERIFY(!client.nextAnswer(200).received);
    QTRY_COMPARE(filesIn(tempDir()), QStringList());
    QVERIFY(StoreCommand::s_lastPath.isEmpty());
    QVERIFY(capture.errorCount(QStringLiteral(":FS_Err:")) >= 1);
}

// Kind 36 goes unscrambled to the export folder while it exists.
void tst_FileReceiver::exportKind()
{
    QTemporaryDir exportDir;
    for (bool exists : {true, false}) {
        QVERIFY(ServerSettings::setPathExportDataCp(exists ? exportDir.path() : exportDir.filePath("missing")));
        FileClient client;
        QVERIFY(client.connectTo(m_server->port()));
        QVERIFY(client.sendRaw(FileClient::uploadFrame(-1, DocInfo::ExportData, openSession(Data::Reader),
                                                       4, store())));
        QCOMPARE(client.nextAnswer().code, qint16(FileClient::Ready));
        QVERIFY(client.sendRaw("plan"));
        QCOMPARE(client.nextAnswer().code, qint16(FileClient::Text));
        const QFileInfo stored(StoreCommand::s_lastPath);
        QCOMPARE(stored.absolutePath(), QFileInfo(exists ? exportDir.path() : tempDir()).absoluteFilePath());
        QVERIFY(stored.fileName().startsWith(QLatin1String("temp_")));
        QCOMPARE(readFile(stored.filePath()), QByteArray("plan"));
    }
    QVERIFY(ServerSettings::setPathExportDataCp(QString()));
}

void tst_FileReceiver::sizeOutOfBounds_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("negative") << qint64(-1);
    QTest::newRow("over the bound") << FileReceiver::kMaxUploadSize + 1;
}

void tst_FileReceiver::sizeOutOfBounds()
{
    QFETCH(qint64, size);
    LogCapture capture;
    FileClient client;
    QVERIFY(client.connectTo(m_server->port()));
    QVERIFY(client.sendRaw(FileClient::uploadFrame(-1, 1, openSession(Data::Reader), size, store())));
    QVERIFY(client.waitClosed());
    QCOMPARE(client.pending(), QByteArray());
    QTRY_COMPARE(capture.errorCount(QStringLiteral("upload size out of bounds")), 1);
    QCOMPARE(filesIn(tempDir()), QStringList());
}

void tst_FileReceiver::uploadNeedsRoom_data()
{
    // Below 0: the reserve is larger than the free space.
    QTest::addColumn<qint64>("roomMb");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("code");
    QTest::newRow("the reserve takes all the room") << qint64(-1) << qint64(1) << int(FileClient::Denied);
    QTest::newRow("larger than the room") << qint64(32) << 33 * kMebibyte << int(FileClient::Denied);
    QTest::newRow("as large as the room") << qint64(32) << 32 * kMebibyte << int(FileClient::Ready);
    QTest::newRow("well within the room") << qint64(32) << qint64(10) << int(FileClient::Ready);
    QTest::newRow("an empty file past the reserve") << qint64(-1) << qint64(0) << int(FileClient::Denied);
}

// Refused with status 9 before any file is opened: nothing is written, and
// what the client sends anyway is dropped.
void tst_FileReceiver::uploadNeedsRoom()
{
    QFETCH(qint64, roomMb);
    QFETCH(qint64, size);
    QFETCH(int, code);
    TestVolume volume;
    QString why;
    if (roomMb < 0)
        leaveNoRoom();
    else if (!leaveRoomMb(volume, roomMb, &why))
        NOTRUN_SKIP(qPrintable(m_noVolume.isEmpty() ? why : m_noVolume));
    LogCapture capture;
    FileClient client;
    QCOMPARE(openUpload(client, m_server->port(), openSession(Data::Reader), size), qint16(code));
    writeServerSetting(QStringLiteral("upload_free_space_reserve_mb"), QVariant());
    if (code == FileClient::Denied) {
        QCOMPARE(capture.errorCount(QStringLiteral("upload refused: no room for %1 bytes").arg(size)), 1);
        QCOMPARE(filesIn(tempDir()), QStringList());
        QVERIFY(client.sendRaw(QByteArray(10, 'x')));
        QCOMPARE(client.nextAnswer().code, qint16(FileClient::Ready));
        QCOMPARE(filesIn(tempDir()), QStringList());
    }
}

// Two uploads that each fit alone are not both let in when together they
// would not; two that together fit are. An upload's blocks are taken as its
// file is opened, so what it announced counts once, as used space.
void tst_FileReceiver::uploadsUnderWayShareTheRoom()
{
    QTRY_COMPARE(UploadSlot::unwrittenBytes(), qint64(0));
    TestVolume volume;
    QString why;
    if (!leaveRoomMb(volume, 32, &why))
        NOTRUN_SKIP(qPrintable(m_noVolume.isEmpty() ? why : m_noVolume));
    const QString session = openSession(Data::Reader);
    FileClient first;
    QCOMPARE(openUpload(first, m_server->port(), session, 24 * kMebibyte), qint16(FileClient::Ready));
    FileClient second;
    QCOMPARE(openUpload(second, m_server->port(), openSession(Data::Checker), 16 * kMebibyte),
             qint16(FileClient::Denied));
    QVERIFY(first.sendRaw(FileClient::scrambled(QByteArray(int(Data::kChunk), 'a'))));
    QCOMPARE(first.nextAnswer().code, qint16(FileClient::Ready));
    FileClient beside;
    QCOMPARE(openUpload(beside, m_server->port(), openSession(Data::Checker), 6 * kMebibyte),
             qint16(FileClient::Ready));
    beside.close();
    first.close();
    QTRY_COMPARE(UploadSlot::unwrittenBytes(), qint64(0));
    // The room of the first comes back once its unfinished file is gone.
    QTRY_COMPARE(filesIn(tempDir()), QStringList());
    FileClient third;
    QCOMPARE(openUpload(third, m_server->port(), openSession(Data::Checker), 16 * kMebibyte),
             qint16(FileClient::Ready));
    FileClient fourth;
    QCOMPARE(openUpload(fourth, m_server->port(), openSession(Data::Reader), 16 * kMebibyte),
             qint16(FileClient::Ready));
    third.close();
    fourth.close();
    QTRY_COMPARE(UploadSlot::unwrittenBytes(), qint64(0));
    QTRY_COMPARE(filesIn(tempDir()), QStringList());
    writeServerSetting(QStringLiteral("upload_free_space_reserve_mb"), QVariant());
}

// A session has at most the set number of uploads under way; an upload
// gives its place back when its file is whole, or when it ends otherwise.
// Other sessions are not held up.
void tst_FileReceiver::uploadsPerSession()
{
    writeServerSetting(QStringLiteral("uploads_per_session"), 2);
    const QString session = openSession(Data::Reader);
    LogCapture capture;
    FileClient a;
    FileClient b;
    FileClient c;
    QCOMPARE(openUpload(a, m_server->port(), session, 3), qint16(FileClient::Ready));
    QCOMPARE(openUpload(b, m_server->port(), session, 3), qint16(FileClient::Ready));
    QCOMPARE(openUpload(c, m_server->port(), session, 3), qint16(FileClient::Denied));
    QCOMPARE(capture.errorCount(QStringLiteral("upload refused: its session has the most uploads under way")), 1);
    FileClient other;
    QCOMPARE(openUpload(other, m_server->port(), openSession(Data::Checker), 3), qint16(FileClient::Ready));
    // Refused ones take no place.
    QCOMPARE(UploadSlot::uploadsOf(session), 2);

    // Finished: the file command has answered, the connection stays.
    QVERIFY(a.sendRaw(FileClient::scrambled("abc")));
    QCOMPARE(a.nextAnswer().text(), QStringLiteral("stored 3 %1").arg(session));
    QCOMPARE(UploadSlot::uploadsOf(session), 1);
    FileClient d;
    QCOMPARE(openUpload(d, m_server->port(), session, 3), qint16(FileClient::Ready));

    // Broken off.
    b.close();
    QTRY_COMPARE(UploadSlot::uploadsOf(session), 1);
    FileClient e;
    QCOMPARE(openUpload(e, m_server->port(), session, 3), qint16(FileClient::Ready));
    writeServerSetting(QStringLiteral("uploads_per_session"), QVariant());
    for (FileClient* client : {&d, &e, &other})
        client->close();
    QTRY_COMPARE(UploadSlot::uploadsOf(session), 0);
}

void tst_FileReceiver::refusedUploadsArePacedPerUser_data()
{
    QTest::addColumn<bool>("noRoom");
    QTest::addColumn<QString>("line");
    QTest::newRow("its session's uploads at their bound")
        << false << "upload refused: its session has the most uploads under way";
    QTest::newRow("no room") << true << "upload refused: no room for";
}

// A user's burst of refused uploads journals one error row (the error
// stream and the log likewise); the next, a second later, says how many
// were left out.
void tst_FileReceiver::refusedUploadsArePacedPerUser()
{
    QFETCH(bool, noRoom);
    QFETCH(QString, line);
    const QString session = openSession(Data::Reader);
    FileClient holding;
    if (noRoom) {
        leaveNoRoom();
    } else {
        writeServerSetting(QStringLiteral("uploads_per_session"), 1);
        QCOMPARE(openUpload(holding, m_server->port(), session, 3), qint16(FileClient::Ready));
    }
    const int burst = 20;
    {
        PacedBurst paced;
        for (int i = 0; i <= burst; ++i) {
            // Each line is logged before its answer goes: the burst's are
            // all in before the clock moves.
            if (i == burst)
                paced.secondLater();
            FileClient client;
            QCOMPARE(openUpload(client, m_server->port(), session, 3), qint16(FileClient::Denied));
        }
        QCOMPARE(paced.capture.errorCount(line), burst + 1);
    }
    writeServerSetting(QStringLiteral("upload_free_space_reserve_mb"), QVariant());
    writeServerSetting(QStringLiteral("uploads_per_session"), QVariant());
    holding.close();
    QTRY_COMPARE(UploadSlot::uploadsOf(session), 0);
    const QStringList rows = m_data.errorRows(line);
    QCOMPARE(rows.size(), 2);
    QVERIFY2(rows.last().endsWith(QStringLiteral("(%1 more such lines left out)").arg(burst - 1)),
             qPrintable(rows.last()));
}

void tst_FileReceiver::stopAnswersTheUploadItFinishes_data()
{
    QTest::addColumn<bool>("lastChunkSent");
    QTest::addColumn<bool>("commandHeld");
    QTest::newRow("its file command running") << true << true;
    // The stop reaches the connection's thread before the socket tells of
    // the bytes.
    QTest::newRow("its last bytes come, not yet read") << true << false;
    QTest::newRow("a chunk still to come") << false << false;
}

// The stop takes no new request: an upload whose last bytes have come is
// run and answered before its connection closes; one still coming is
// closed unanswered, leaving no file.
void tst_FileReceiver::stopAnswersTheUploadItFinishes()
{
    QFETCH(bool, lastChunkSent);
    QFETCH(bool, commandHeld);
    TestFileServer server(m_parser.get());
    const QByteArray data = Data::randomBytes(2 * int(Data::kChunk), 13);
    const QString session = openSession(Data::Reader);
    const QString request = commandHeld ? QStringLiteral("<%1/>").arg(kHeldStore) : store();
    FileClient client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.sendRaw(FileClient::uploadFrame(-1, 1, session, data.size(), request)));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::Ready));
    QVERIFY(client.sendRaw(FileClient::scrambled(data.left(int(Data::kChunk)))));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::Ready));
    if (lastChunkSent)
        QVERIFY(client.sendRaw(FileClient::scrambled(data.mid(int(Data::kChunk)))));
    if (commandHeld)
        QVERIFY(HeldStoreCommand::s_begun.tryAcquire(1, FileClient::kWaitMs));

    QSignalSpy answered(&server.server, &FileServerTcp::requestsAnswered);
    server.server.close();
    server.server.finishRequests();
    if (commandHeld)
        HeldStoreCommand::s_gate.release();
    if (lastChunkSent) {
        const FileClient::Answer answer = client.nextAnswer();
        QCOMPARE(answer.code, qint16(FileClient::Text));
        QCOMPARE(answer.text(), QStringLiteral("stored %1 %2").arg(data.size()).arg(session));
        QCOMPARE(readFile(StoreCommand::s_lastPath), data);
    }
    QVERIFY(client.waitClosed());
    QCOMPARE(client.pending(), QByteArray());
    QTRY_COMPARE(answered.count(), 1);
    QCOMPARE(server.server.connectionCount(), 0);
    if (!lastChunkSent)
        QCOMPARE(filesIn(tempDir()), QStringList());
}

NOTRUN_GUILESS_MAIN(tst_FileReceiver)
#include "tst_filereceiver.moc"
