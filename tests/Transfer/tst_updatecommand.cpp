// Client update delivery over the in-process file server: the version checks
// with the newest setup file, the setup downloads pulled piece by piece, the
// templates check with its stored checksum and the templates frame.
#include "clientsettings.h"
#include "filechannelfixture.h"
#include "fileclient.h"
#include "logcapture.h"
#include "testfiles.h"
#include "testprogramdir.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTextCodec>
#include <QtTest>

#include <memory>

namespace {

// Each case puts files under relative paths, sends one request frame on a new connection to a file
// server built once for the whole class, and compares the answer's code, its payload or the bytes
// that follow. The version and templates checks send a text and get one of two codes, while the
// downloads announce a size and then wait to be pulled. As the server outlives the cases, init()
// clears the folders before each data row, and every case must place the files it needs itself.
enum Type : qint16 {
    CheckUpdate = 15,
    SendUpdate = 16,
    CheckUpdateKL = 19,
    SendUpdateKL = 20,
    CheckTemplates = 21,
    SendTemplates = 22,
};
// Shared by the version checks and the templates check. Offered means only that the client's text
// differs from the server's, so an older version can be offered as well.
enum Answer : qint16 { Offered = 1, UpToDate = 2 };

const QString kSetupDir = QStringLiteral("update");
const QString kProductDir = QStringLiteral("KL/update");
const QString kTemplatesDir = QStringLiteral("KL/user_templates");

// A file modified secondsAgo before now.
bool placeFile(const QString& path, const QByteArray& data, int secondsAgo = 0)
{
    // The parent folders are made each time, because init() removes them before every row.
    if (!QDir().mkpath(QFileInfo(path).path()) || !writeFile(path, data))
        return false;
    QFile file(path);
    // The time is set after the content, since writing would move it to now again. ReadWrite keeps
    // the content, where WriteOnly alone would truncate the file.
    return file.open(QIODevice::ReadWrite)
           && file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime);
}

QByteArray textFrame(qint16 type, const QString& text)
{
    return FileClient::frame(type, [&](QDataStream& out) { out << text; });
}

// Checksums are raw digest bytes, while textFrame() sends a QString, so the bytes are turned into
// text through this code page before they go out.
QString cp1251(const QByteArray& bytes)
{
    return QTextCodec::codecForName("CP1251")->toUnicode(bytes);
}

// A file of the templates frame: its name and content.
using Template = QPair<QString, QByteArray>;

} // namespace

class tst_UpdateCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void versionCheck_data();
    void versionCheck();
    void setupDownload_data();
    void setupDownload();
    void missingSetupIsNotFound_data();
    void missingSetupIsNotFound();
    void templatesCheck();
    void templatesFrame();
    void emptyTemplatesFolder();

private:
    // Opens a connection and sends the frame.
    bool send(FileClient& client, const QByteArray& frame);
    // The whole templates frame after its count.
    QList<Template> templates(FileClient& client);

    // Declared before the server, so that destruction in reverse order also ends the server first,
    // as cleanupTestCase() does explicitly.
    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<TestFileServer> m_server;
};

void tst_UpdateCommand::initTestCase()
{
    m_dir = std::make_unique<TestProgramDir>();
    m_server = std::make_unique<TestFileServer>();
}

void tst_UpdateCommand::init()
{
    // KL holds both the distributives and the templates, so two removals cover all three folders.
    // Without them a setup file left by one row would be found by the next, for example by "no
    // setup file". A folder that does not exist counts as removed.
    for (const QString& dir : {kSetupDir, QStringLiteral("KL")})
        QVERIFY(QDir(dir).removeRecursively());
}

void tst_UpdateCommand::cleanupTestCase()
{
    m_server.reset();
    m_dir.reset();
}

bool tst_UpdateCommand::send(FileClient& client, const QByteArray& frame)
{
    // The frame is sent only if the connection succeeded. The client is the caller's, which goes
    // on to read the answer from it.
    return client.connectTo(m_server->port()) && client.sendRaw(frame);
}

QList<Template> tst_UpdateCommand::templates(FileClient& client)
{
    QList<Template> files;
    // The count is the number of bytes that follow, not the number of files, so the records are
    // read until those bytes run out.
    QDataStream count(client.nextBytes(4));
    qint32 size = -1;
    count >> size;
    QDataStream in(client.nextBytes(size));
    in.setVersion(QDataStream::Qt_4_6);
    while (!in.atEnd()) {
        Template file;
        in >> file.first >> file.second;
        // A record cut short is not added, so a truncated frame shows up as a missing file in the
        // caller's comparison.
        if (in.status() != QDataStream::Ok)
            break;
        files << file;
    }
    return files;
}

void tst_UpdateCommand::versionCheck_data()
{
    QTest::addColumn<qint16>("type");
    QTest::addColumn<QStringList>("files"); // the last one modified most recently
    QTest::addColumn<QString>("client");
    QTest::addColumn<qint16>("answer");
    QTest::addColumn<QString>("offered");

    const QString setup = kSetupDir + "/SetupZIM-storage2.1.3.45-x64.exe";
    QTest::newRow("no setup file") << qint16(CheckUpdate) << QStringList() << "1.0" << qint16(UpToDate) << "";
    QTest::newRow("the same version") << qint16(CheckUpdate) << QStringList{setup} << "2.1.3.45"
                                      << qint16(UpToDate) << "";
    // The client's text is the beginning of the server's version, which must not pass for a match.
    QTest::newRow("another version") << qint16(CheckUpdate) << QStringList{setup} << "2.1.3.4" << qint16(Offered)
                                     << "2.1.3.45";
    // 03 and 3 are equal as numbers, yet the differing text is enough for an offer.
    QTest::newRow("compared as text") << qint16(CheckUpdate) << QStringList{setup} << "2.1.03.45"
                                      << qint16(Offered) << "2.1.3.45";
    // The second file is the more recent one, so a client that already has 3.0 is offered 2.9.
    QTest::newRow("the newest file, not the highest version")
        << qint16(CheckUpdate) << QStringList{kSetupDir + "/SetupZIM-storage3.0-x64.exe", kSetupDir + "/SetupZIM-storage2.9-x86.exe"}
        << "3.0" << qint16(Offered) << "2.9";
    QTest::newRow("a name without version") << qint16(CheckUpdate)
                                            << QStringList{kSetupDir + "/SetupZIM-storage-x64.exe"} << "1.0"
                                            << qint16(UpToDate) << "";
    QTest::newRow("name case ignored") << qint16(CheckUpdate)
                                       << QStringList{kSetupDir + "/setupzim-STORAGE4.1-x64.exe"} << "1.0"
                                       << qint16(Offered) << "4.1";
    QTest::newRow("other names left out") << qint16(CheckUpdate)
                                          << QStringList{kSetupDir + "/Other5.0-x64.exe"} << "1.0"
                                          << qint16(UpToDate) << "";
    // The ordinary setup file is placed too, and is the newer of the two, but this check must
    // answer from the product's own folder.
    QTest::newRow("the product's distributive")
        << qint16(CheckUpdateKL) << QStringList{kProductDir + "/distr_kevra_lumo_storage1.2.3-x64.exe", setup}
        << "1.2" << qint16(Offered) << "1.2.3";
}

void tst_UpdateCommand::versionCheck()
{
    QFETCH(qint16, type);
    QFETCH(QStringList, files);
    QFETCH(QString, client);
    QFETCH(qint16, answer);
    QFETCH(QString, offered);
    // Ages fall with the index: of two files the first is 200 seconds old and the second 100. The
    // wide steps keep the order clear even where file times are coarse.
    for (int i = 0; i < files.size(); ++i)
        QVERIFY(placeFile(files.at(i), "exe", 100 * (files.size() - i)));

    FileClient connection;
    QVERIFY(send(connection, textFrame(type, client)));
    const FileClient::Answer reply = connection.nextAnswer();
    QCOMPARE(reply.code, answer);
    QString version;
    reply.read([&](QDataStream& in) { in >> version; });
    QCOMPARE(version, offered);
    // An empty string in the payload would also match the empty expected version, so the payload
    // itself must be empty.
    if (answer == UpToDate)
        QCOMPARE(reply.payload, QByteArray());
    QVERIFY(connection.isConnected());
}

void tst_UpdateCommand::setupDownload_data()
{
    QTest::addColumn<qint16>("type");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("updateRequest"); // a type-6 frame with flags 0 before the pulls
    // Seven bytes more than a full piece, so the second pull has to return a short one.
    QTest::newRow("setup, two pieces") << qint16(SendUpdate) << kSetupDir + "/SetupZIM-storage2.0-x64.exe"
                                       << int(FileClient::kChunk) + 7 << false;
    QTest::newRow("distributive, one piece") << qint16(SendUpdateKL)
                                             << kProductDir + "/distr_kevra_lumo_storage1.0-x64.exe" << 1000 << false;
    QTest::newRow("an empty file") << qint16(SendUpdate) << kSetupDir + "/SetupZIM-storage2.0-x64.exe" << 0 << false;
    QTest::newRow("flags of a type-6 frame clear nothing")
        << qint16(SendUpdate) << kSetupDir + "/SetupZIM-storage2.0-x64.exe" << int(FileClient::kChunk) + 7 << true;
}

// The pieces come unscrambled, whatever flags a type-6 frame names; a pull
// after the end gets nothing.
void tst_UpdateCommand::setupDownload()
{
    QFETCH(qint16, type);
    QFETCH(QString, path);
    QFETCH(int, size);
    QFETCH(bool, updateRequest);
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 7);
    QVERIFY(placeFile(path, data));

    LogCapture log;
    FileClient client;
    QVERIFY(send(client, FileClient::frame(type)));
    const FileClient::Answer header = client.nextAnswer();
    QCOMPARE(header.code, qint16(FileClient::Header));
    QCOMPARE(header.fileSize(), qint64(size));
    // Sent after the header and before the first pull, when the download is already under way. The
    // final byte holds the flags, here 0, and the fetched data must be the same as in the rows
    // without this frame.
    if (updateRequest) {
        const qint16 updateRequestType = 6;
        QVERIFY(client.sendRaw(FileClient::frame(updateRequestType, [](QDataStream& out) {
            out << qint64(5) << qint32(1) << QString() << QString() << QString() << qint8(0);
        })));
    }
    QCOMPARE(client.fetch(size, true), data);

    // One pull more than the file needs. No answer marks its end, so the test waits for the log
    // instead, where exactly one of the two messages must appear.
    QVERIFY(client.sendRaw(FileClient::frame(FileClient::Ready)));
    // At its end the file is closed, unless it was empty from the start.
    QTRY_COMPARE(log.errorCount(QStringLiteral("file at end!")) + log.errorCount(QStringLiteral("file not opened!!")),
                 1);
    // Checked only after the log line has shown that the server handled the extra pull; earlier,
    // an empty buffer would prove nothing.
    QCOMPARE(client.pending(), QByteArray());
}

void tst_UpdateCommand::missingSetupIsNotFound_data()
{
    QTest::addColumn<qint16>("type");
    QTest::newRow("setup") << qint16(SendUpdate);
    QTest::newRow("distributive") << qint16(SendUpdateKL);
}

void tst_UpdateCommand::missingSetupIsNotFound()
{
    QFETCH(qint16, type);
    LogCapture log;
    FileClient client;
    // Nothing is placed beforehand, and init() has removed both folders, so there is no file to
    // open.
    QVERIFY(send(client, FileClient::frame(type)));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::NotFound));
    QCOMPARE(log.errorCount(QStringLiteral("cannot open")), 1);
    QVERIFY(client.isConnected());
}

// The client's checksum against the folder's, made again once the folder
// changed.
void tst_UpdateCommand::templatesCheck()
{
    QVERIFY(placeFile(kTemplatesDir + "/a.xlt", "template"));
    // Each check uses its own connection. A failed send gives -1, which is neither of the two
    // answers, so the comparison fails rather than passing by chance.
    const auto check = [this](const QString& checksum) {
        FileClient client;
        return send(client, textFrame(CheckTemplates, checksum)) ? client.nextAnswer().code : qint16(-1);
    };
    QCOMPARE(check(QStringLiteral("old")), qint16(Offered));
    const QString current = cp1251(Utils::getDirChecksum(kTemplatesDir));
    QCOMPARE(check(current), qint16(UpToDate));
    // The file keeps the raw digest, not the text form sent by clients. It lies in the very folder
    // it describes, so it has to be left out of the sum, or storing it would change the result.
    QCOMPARE(readFile(kTemplatesDir + "/checksum"), Utils::getDirChecksum(kTemplatesDir));

    QVERIFY(placeFile(kTemplatesDir + "/b.xlt", "new template"));
    // The text accepted a moment ago must now be refused, which shows that the stored checksum is
    // not simply reused after a file was added.
    QCOMPARE(check(current), qint16(Offered));
    QCOMPARE(check(cp1251(Utils::getDirChecksum(kTemplatesDir))), qint16(UpToDate));
}

// Smallest first, equal sizes by name descending; hidden files go, links,
// subfolders and the checksum do not.
void tst_UpdateCommand::templatesFrame()
{
    QVERIFY(placeFile(kTemplatesDir + "/big.xlt", "0123456789"));
    QVERIFY(placeFile(kTemplatesDir + "/a.xlt", "aaa"));
    QVERIFY(placeFile(kTemplatesDir + "/b.xlt", "bbb"));
    QVERIFY(placeFile(kTemplatesDir + "/.hidden", "h"));
    QVERIFY(placeFile(kTemplatesDir + "/sub/inner.xlt", "i"));
    QVERIFY(placeFile(kTemplatesDir + "/checksum", QByteArray(20, '\1')));
    // The target is absolute because a relative one would be resolved from the link's own folder.
    QVERIFY(QFile::link(QFileInfo(kTemplatesDir + "/a.xlt").absoluteFilePath(), kTemplatesDir + "/link.xlt"));

    FileClient client;
    QVERIFY(send(client, FileClient::frame(SendTemplates)));
    // Sizes are 1, 3, 3 and 10 bytes; the two equal ones put b.xlt before a.xlt. The list
    // comparison checks the order as well as the content.
    const QList<Template> expected{{".hidden", "h"}, {"b.xlt", "bbb"}, {"a.xlt", "aaa"}, {"big.xlt", "0123456789"}};
    QCOMPARE(templates(client), expected);
}

// The digest of no data, stored; the frame holds only its count.
void tst_UpdateCommand::emptyTemplatesFolder()
{
    // The folder has to exist but stay empty, and init() has just removed it.
    QVERIFY(QDir().mkpath(kTemplatesDir));
    const QByteArray digest = QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha1);
    FileClient check;
    QVERIFY(send(check, textFrame(CheckTemplates, cp1251(digest))));
    QCOMPARE(check.nextAnswer().code, qint16(UpToDate));
    QCOMPARE(readFile(kTemplatesDir + "/checksum"), digest);

    FileClient frame;
    QVERIFY(send(frame, FileClient::frame(SendTemplates)));
    // Four zero bytes are a count of 0, with no records after it.
    QCOMPARE(frame.nextBytes(4), QByteArray(4, '\0'));
}

QTEST_GUILESS_MAIN(tst_UpdateCommand)
#include "tst_updatecommand.moc"
