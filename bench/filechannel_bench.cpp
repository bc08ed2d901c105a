// MiB per second of an upload and a download of one file over loopback
// through the file channel, next to a plain loopback socket copy of the same
// bytes.
//
//   filechannel_bench [--size MiB] [--repeat R] [--dir PATH]
//
// The file server runs in this process as the service runs it: a thread per
// connection, the client's chunks confirmed one by one with status 3 and
// unscrambled before they are written (upload), or read, scrambled and sent
// one per request (download). The client scrambles and unscrambles its
// chunks as real clients do, so that work is counted too; like a client
// that reads or writes its own file beside the network, it prepares its next
// upload chunk while it waits for the status, and asks for the next
// download chunk before it unscrambles the one it has. The upload ends
// with a file command of this program's own that only answers, as a command
// that moves the file into the storage would; the file is removed after the
// clock has stopped (unlinking a file of that size is the file system's
// cost, not the channel's); the
// download fetches a stored version file by name. The plain copy writes the
// same number of bytes to a socket whose peer reads them all, in chunks of
// the same size, once as they come and once writing them to a new file too
// (the most an upload can reach here). PATH is where the scratch program directory is made
// (default: the system's temporary folder). Each way runs R times (3 by
// default); the best run of each counts.
//
// The program directory holds a storage database made by our schema with
// the downloaded document in it, and the caches are filled from it as the
// service fills them: a finished download writes its history entry and its
// journal row through the SQL command thread, as it does in the service.

#include "benchsupport.h"
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "CmdParser/cmdparser.h"
#include "Commands/command.h"
#include "Commands/ifilecommandsfactory.h"
#include "Notifications/newscontroller.h"
#include "SQL/sqlcommandthread.h"
#include "Transfer/fileservertcp.h"
#include "Utils/Sql/sqlmgr.h"
#include "blockingclient.h"
#include "fileserverthread.h"
#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "fileclient.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"
#include "scrambler.h"
#include "sessions/sessionregistry.h"
#include "zimpath.h"

namespace {

const qint64 kChunk = 1048576;
const qint64 kDocId = 1;
const QString kSession = QStringLiteral("1_1");
const QString kStoreRoot = QStringLiteral("command::bench_store");

// The uploaded files, removed once they are timed.
QStringList g_uploaded;
QMutex g_uploadedMutex;

// Takes the uploaded file and answers.
class DropCommand : public Command
{
public:
    explicit DropCommand(const QString& path)
        : m_path(path)
    {
    }
    void execute() override
    {
        {
            QMutexLocker locker(&g_uploadedMutex);
            g_uploaded << m_path;
        }
        emit signalSendCmd(socket, QStringLiteral("<command::bench_stored/>"));
    }

private:
    QString m_path;
};

void removeUploaded()
{
    QMutexLocker locker(&g_uploadedMutex);
    for (const QString& path : qAsConst(g_uploaded))
        QFile::remove(path);
    g_uploaded.clear();
}

class DropCommandFactory : public IFileCommandsFactory
{
public:
    QString name() override { return kStoreRoot; }
    Command* create(const QDomElement&, const QString& filePath) override { return new DropCommand(filePath); }
    SessionSource sessionSource() const override { return SessionSource::Connection; }
};

// The chunk of data at at, scrambled for the wire, into chunk.
void prepareChunk(QByteArray& chunk, const QByteArray& data, qint64 at)
{
    chunk.resize(int(qMin(kChunk, data.size() - at)));
    memcpy(chunk.data(), data.constData() + at, size_t(chunk.size()));
    Utils::scrambleBytes(chunk, Utils::kFileKey);
}

// Nanoseconds of the upload of data, or -1 when it failed.
qint64 upload(quint16 port, const QByteArray& data)
{
    BlockingClient client;
    if (!client.connectTo(port))
        return -1;
    QElapsedTimer clock;
    clock.start();
    if (!client.write(FileClient::uploadFrame(-1, 1, kSession, data.size(), QStringLiteral("<command::bench_store/>")))
        || client.readFileFrame() != FileClient::Ready)
        return -1;
    // Two buffers: the client reads and scrambles its next chunk while the
    // server takes this one and answers, as a client reading its file ahead
    // can; it still sends nothing before the status.
    QByteArray chunk;
    QByteArray next;
    prepareChunk(chunk, data, 0);
    for (qint64 at = 0; at < data.size(); at += kChunk) {
        if (!client.write(chunk))
            return -1;
        if (at + kChunk >= data.size())
            break;
        prepareChunk(next, data, at + kChunk);
        if (client.readFileFrame() != FileClient::Ready)
            return -1;
        std::swap(chunk, next);
    }
    const bool answered = client.readFileFrame() == FileClient::Text;
    const qint64 elapsed = clock.nsecsElapsed();
    removeUploaded();
    return answered ? elapsed : -1;
}

// Nanoseconds of the download of the stored file, or -1 when it failed or
// did not bring back data.
qint64 download(quint16 port, const QByteArray& data)
{
    BlockingClient client;
    if (!client.connectTo(port))
        return -1;
    QElapsedTimer clock;
    clock.start();
    const qint8 storedFile = 8;
    QByteArray header;
    if (!client.write(FileClient::downloadFrame(kDocId, 1, kSession, QString(), storedFile))
        || client.readFileFrame(&header) != FileClient::Header)
        return -1;
    qint64 size = 0;
    QDataStream(header) >> size;
    const QByteArray request = FileClient::frame(FileClient::Ready);
    // Each chunk is compared with the file where it belongs: a copy of the
    // whole file would cost this process more than the channel.
    // The client asks for the next chunk as soon as it has this one, and
    // unscrambles and checks this one while the next travels, as a client
    // writing its file behind the network can; still one chunk per request.
    bool same = size == data.size();
    if (size > 0 && !client.write(request))
        return -1;
    for (qint64 at = 0; at < size;) {
        QByteArray chunk = client.read(qMin(kChunk, size - at));
        if (chunk.isEmpty())
            return -1;
        if (at + chunk.size() < size && !client.write(request))
            return -1;
        Utils::scrambleBytes(chunk, Utils::kFileKey);
        same = same && memcmp(chunk.constData(), data.constData() + at, size_t(chunk.size())) == 0;
        at += chunk.size();
    }
    const qint64 elapsed = clock.nsecsElapsed();
    return same ? elapsed : -1;
}

// Nanoseconds of a plain copy of data to a peer that reads it all and
// answers one byte.
// With toFile, the peer also writes what it reads to a new file, as an
// upload must: the limit of an upload on this machine.
qint64 plainCopy(const QByteArray& data, bool toFile = false)
{
    QFile target(QStringLiteral("plain_copy"));
    if (toFile && !target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    QTcpServer listener;
    if (!listener.listen(QHostAddress::LocalHost, 0))
        return -1;
    const quint16 port = listener.serverPort();
    std::promise<qint64> result;
    std::thread sender([&] {
        BlockingClient client;
        if (!client.connectTo(port)) {
            result.set_value(-1);
            return;
        }
        QElapsedTimer clock;
        clock.start();
        for (qint64 at = 0; at < data.size(); at += kChunk) {
            if (!client.write(data.mid(int(at), int(kChunk)))) {
                result.set_value(-1);
                return;
            }
        }
        result.set_value(client.read(1).size() == 1 ? clock.nsecsElapsed() : -1);
    });
    qint64 elapsed = -1;
    if (listener.waitForNewConnection(10000)) {
        std::unique_ptr<QTcpSocket> peer(listener.nextPendingConnection());
        qint64 got = 0;
        while (got < data.size() && (peer->bytesAvailable() > 0 || peer->waitForReadyRead(10000))) {
            const QByteArray bytes = peer->read(kChunk);
            if (toFile)
                target.write(bytes);
            got += bytes.size();
        }
        target.close();
        peer->write("k");
        peer->waitForBytesWritten(10000);
        elapsed = result.get_future().get();
        peer->waitForDisconnected(1000);
    }
    sender.join();
    target.remove();
    return elapsed;
}

double mibPerSecond(qint64 bytes, qint64 nanoseconds)
{
    return nanoseconds > 0 ? bytes / 1048576.0 * 1e9 / double(nanoseconds) : 0.0;
}

QByteArray patternBytes(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    quint32 state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    return bytes;
}

// The storage database with the downloaded document, a top-level document
// of the administrator's, and the caches the download reads filled from it.
bool prepareStorage()
{
    for (zimPath::Kind kind : {zimPath::StorageDir, zimPath::BasesDir, zimPath::TemplatesDir})
        zimPath::makePath(kind);
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), true);
    if (!db || StorageDbUpdater::instance()->createDatabase(db) != 1)
        return false;
    QSqlQuery insert(*db);
    if (!insert.prepare(QStringLiteral("INSERT INTO documents (id, parent_id, type, name, owner, date, parent_perm, "
                                       "status) VALUES (?, -1, 1, 'bench document', 1, '20240311094500', 0, 0)")))
        return false;
    insert.addBindValue(kDocId);
    if (!insert.exec())
        return false;
    return PermissionsMgr::instance()->init(db) && DocumentsCache::instance()->init(db);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(Bench::quietDebug);
    QCommandLineParser options;
    options.addOptions({{"size", "MiB of the file (256).", "MiB", "256"},
                        {"repeat", "Runs of each way (3).", "R", "3"},
                        {"dir", "Where the scratch program directory is made.", "PATH", QDir::tempPath()}});
    options.addHelpOption();
    options.process(app);
    const qint64 size = options.value("size").toLongLong() * 1048576;
    const int repeat = std::max(1, options.value("repeat").toInt());
    QTextStream out(stdout);

    QTemporaryDir dir(options.value("dir") + QStringLiteral("/filechannel_bench-XXXXXX"));
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        out << "cannot make the program directory in " << options.value("dir") << "\n";
        return 1;
    }
    qputenv("ZIM_REGISTRY_DIR", (dir.path() + "/registry").toUtf8());
    const QByteArray data = patternBytes(size);
    if (!prepareStorage()) {
        out << "cannot make the storage database\n";
        return 1;
    }
    // Made on the main thread before any download adds news, as the
    // service makes it.
    NewsController::instance();
    QFile stored(QStringLiteral("storage/%1_1.ver").arg(kDocId));
    if (!stored.open(QIODevice::WriteOnly) || stored.write(data) != data.size()) {
        out << "cannot write the stored file\n";
        return 1;
    }
    stored.close();

    // An administrator's session: the download's access check passes
    // without a documents cache.
    SessionUserInfo administrator;
    administrator.id = 1;
    administrator.clientType = 1;
    administrator.rightsMask = RightsMask::emptyMask();
    administrator.rightsMask[RightsMask::Admin] = QLatin1Char('1');
    SessionRegistry::instance()->addUser(kSession, administrator);

    CmdParser parser({}, {new DropCommandFactory});
    FileServerThread server(&parser);
    const quint16 port = server.startServer();
    if (port == 0) {
        out << "the file server cannot listen\n";
        return 1;
    }

    const qint64 plainNs = Bench::best(repeat, [&](int) { return plainCopy(data); });
    const qint64 plainToFileNs = Bench::best(repeat, [&](int) { return plainCopy(data, true); });
    const qint64 uploadNs = Bench::best(repeat, [&](int) { return upload(port, data); });
    const qint64 downloadNs = Bench::best(repeat, [&](int) { return download(port, data); });
    server.quit();
    server.wait();
    // The downloads' history and journal rows are written before exit.
    SQLCommandThread::stopInstance();
    if (plainNs < 0 || plainToFileNs < 0 || uploadNs < 0 || downloadNs < 0) {
        out << "a run failed: plain " << plainNs << ", upload " << uploadNs << ", download " << downloadNs << "\n";
        return 1;
    }
    out << "file of " << size / 1048576 << " MiB, best of " << repeat << " runs\n";
    out << "plain loopback copy: " << QString::number(mibPerSecond(size, plainNs), 'f', 0) << " MiB/s\n";
    out << "the same into a file:" << " " << QString::number(mibPerSecond(size, plainToFileNs), 'f', 0) << " MiB/s\n";
    out << "upload:              " << QString::number(mibPerSecond(size, uploadNs), 'f', 0) << " MiB/s\n";
    out << "download:            " << QString::number(mibPerSecond(size, downloadNs), 'f', 0) << " MiB/s\n";
    return 0;
}
