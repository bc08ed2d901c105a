// Round trips of "command::get_folder_data" for a folder of N documents over
// loopback through the command channel, next to a plain SELECT of the same
// rows on the same file, and a bare Qt TCP echo that carries the same
// request and reply bytes.
//
//   folderdata_bench [--items N] [--repeat R] [--dir PATH]
//
// The command server runs in this process on a thread of its own, as the
// service's main thread runs it, over the caches filled from a generated
// storage database ("./bases/storage_db" of a scratch program directory
// made in PATH, by default the system's temporary folder): one top-level
// folder holding N documents (60 000 by default) of one version each, a
// third of them estimates, readable by everybody. The
// client is a user without rights, so every entry's permission is worked
// out. The SELECT reads every column of the folder's documents through Qt's
// SQL module, as the documents cache reads them. The echo server answers
// each whole request with the bytes of the server's reply. Each way runs R
// times (10 by default), the round trips on one connection after a few to
// warm up; the best and the median count.

#include "benchsupport.h"
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTextStream>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <functional>
#include <memory>

#include "blockingclient.h"
#include "serverports.h"

#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/schemascache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "CmdParser/cmdparser.h"
#include "Commands/DocCommands/getfolderdatacommand.h"
#include "Transfer/localserver.h"
#include "Utils/Sql/sqlmgr.h"
#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"
#include "scrambler.h"
#include "sessions/sessionregistry.h"
#include "zimpath.h"

namespace {

const qint64 kFolder = 1;
const QString kSession = QStringLiteral("1_5");
const int kWarmUp = 2;

bool generate(QSqlDatabase* db, int items)
{
    if (StorageDbUpdater::instance()->createDatabase(db) != 1)
        return false;
    QSqlQuery query(*db);
    return query.exec(QStringLiteral("BEGIN"))
           && query.exec(QStringLiteral("INSERT INTO documents (id, parent_id, type, name, owner, date, "
                                        "parent_perm, status) VALUES (%1, -1, 0, 'Папка', 1, '20240311094500', 1, 0)")
                             .arg(kFolder))
           && query.exec(QStringLiteral(
                             "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                             "INSERT INTO documents (id, parent_id, type, name, extension, code, owner, date, desc, "
                             "parent_perm, status, sum, date_changed, rows) "
                             "SELECT i, %2, CASE WHEN i % 3 = 0 THEN 2 ELSE 1 END, 'Документ ' || i, 'xls', "
                             "'К-' || i, 1, '20240311094500', 'описание документа', 1, 0, CAST(i * 10.5 AS TEXT), "
                             "'20240312100000', i % 500 FROM n")
                             .arg(items + 1)
                             .arg(kFolder))
           && query.exec(QStringLiteral("INSERT INTO doc_versions (doc_id, version, author, date, comment) "
                                        "SELECT id, 1, 1, date, 'первая версия' FROM documents WHERE parent_id = %1")
                             .arg(kFolder))
           && query.exec(QStringLiteral("REPLACE INTO doc_permissions (doc_id, user_id, perm_mask) "
                                        "VALUES (-1, -1, 3)"))
           && query.exec(QStringLiteral("COMMIT"));
}

bool fillCaches(QSqlDatabase* db)
{
    return UsersCache::instance()->init(db) && StatusesCache::instance()->init(db)
           && SchemasCache::instance()->init(db) && PermissionsMgr::instance()->init(db)
           && DocAttrsCache::instance()->init(db) && DocumentsCache::instance()->init(db);
}

// A request frame of the command channel: the byte count, little-endian,
// then the CP1251 text scrambled with the channel's key.
QByteArray requestFrame(const QString& text)
{
    QByteArray body = QTextCodec::codecForName("CP1251")->fromUnicode(text);
    Utils::scrambleBytes(body, Utils::kCommandChannelKey);
    QByteArray frame(4, Qt::Uninitialized);
    qToLittleEndian<qint32>(qint32(body.size()), frame.data());
    return frame + body;
}

// One whole frame of the command channel, its count included; empty on
// failure.
QByteArray readCommandFrame(BlockingClient& client)
{
    const QByteArray count = client.read(4);
    if (count.size() != 4)
        return QByteArray();
    const QByteArray body = client.read(qFromLittleEndian<qint32>(count.constData()));
    return count + body;
}

// A server with an event loop of its own, so that the client may block.
class ServerThread : public QThread
{
public:
    // 0 when the server cannot listen.
    quint16 startServer()
    {
        start();
        m_ready.acquire();
        return m_port;
    }

protected:
    void announce(quint16 port)
    {
        m_port = port;
        m_ready.release();
    }

private:
    QSemaphore m_ready;
    quint16 m_port = 0;
};

class CommandServerThread : public ServerThread
{
public:
    explicit CommandServerThread(CmdParser* parser)
        : m_parser(parser)
    {
    }

protected:
    void run() override
    {
        LocalServer server;
        server.setParser(m_parser);
        const bool listening = server.start(0);
        announce(listening ? server.serverPort() : 0);
        if (listening)
            exec();
        server.close();
        server.closeConnections();
    }

private:
    CmdParser* m_parser;
};

// Answers every whole request frame with the reply bytes, nothing more.
class EchoServerThread : public ServerThread
{
public:
    explicit EchoServerThread(const QByteArray& reply)
        : m_reply(reply)
    {
    }

protected:
    void run() override
    {
        QTcpServer server;
        const bool listening = server.listen(QHostAddress::LocalHost, 0);
        QByteArray pending;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, [&, socket] {
                pending += socket->readAll();
                while (pending.size() >= 4) {
                    const int size = 4 + qFromLittleEndian<qint32>(pending.constData());
                    if (pending.size() < size)
                        break;
                    pending.remove(0, size);
                    socket->write(m_reply);
                }
            });
        });
        announce(listening ? server.serverPort() : 0);
        if (listening)
            exec();
    }

private:
    QByteArray m_reply;
};

struct Timing
{
    qint64 bestNs = -1;
    qint64 medianNs = -1;
    // The first round trip, which reads what the caches load lazily.
    qint64 firstNs = -1;
    QByteArray reply;
};

// repeat round trips of the request on one connection to port.
Timing roundTrips(quint16 port, const QByteArray& request, int repeat)
{
    Timing timing;
    BlockingClient client;
    if (!client.connectTo(port))
        return timing;
    QList<qint64> times;
    QElapsedTimer clock;
    for (int i = 0; i < kWarmUp + repeat; ++i) {
        clock.start();
        if (!client.write(request))
            return timing;
        timing.reply = readCommandFrame(client);
        const qint64 elapsed = clock.nsecsElapsed();
        if (timing.reply.isEmpty())
            return timing;
        if (i == 0)
            timing.firstNs = elapsed;
        if (i >= kWarmUp)
            times << elapsed;
    }
    std::sort(times.begin(), times.end());
    timing.bestNs = times.first();
    timing.medianNs = times.at(times.size() / 2);
    return timing;
}

// repeat plain SELECTs of the folder's documents, every column fetched.
Timing plainSelects(QSqlDatabase* db, int items, int repeat)
{
    Timing timing;
    QSqlQuery query(*db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT * FROM documents WHERE parent_id = :folder"));
    query.bindValue(QStringLiteral(":folder"), kFolder);
    QList<qint64> times;
    for (int i = 0; i < repeat; ++i) {
        int rows = 0;
        const qint64 elapsed = Bench::timedSelect(query, &rows);
        if (elapsed < 0 || rows != items)
            return timing;
        times << elapsed;
    }
    std::sort(times.begin(), times.end());
    timing.bestNs = times.first();
    timing.medianNs = times.at(times.size() / 2);
    return timing;
}

QString milliseconds(qint64 nanoseconds)
{
    return QString::number(nanoseconds / 1e6, 'f', 3);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(Bench::quietDebug);
    QCommandLineParser options;
    options.addOptions({{"items", "Documents in the folder (60000).", "N", "60000"},
                        {"repeat", "Runs of each way (10).", "R", "10"},
                        {"dir", "Where the scratch program directory is made.", "PATH", QDir::tempPath()}});
    options.addHelpOption();
    options.process(app);
    const int items = options.value("items").toInt();
    const int repeat = std::max(1, options.value("repeat").toInt());
    QTextStream out(stdout);

    QTemporaryDir dir(QDir(options.value("dir")).filePath(QStringLiteral("folderdata_bench-XXXXXX")));
    if (items <= 0 || !dir.isValid() || !QDir::setCurrent(dir.path())) {
        out << "bad arguments or no scratch directory\n";
        return 1;
    }
    qputenv("ZIM_REGISTRY_DIR", (dir.path() + "/registry").toUtf8());
    // The client never logs in; a long run must not be closed for that.
    writeServerSetting(QStringLiteral("login_wait_ms"), 24 * 3600 * 1000);
    QDir().mkpath(zimPath::getPath(zimPath::BasesDir));
    QDir().mkpath(zimPath::getPath(zimPath::LogDir));
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), true);
    if (!db || !generate(db, items) || !fillCaches(db)) {
        out << "cannot generate and load the storage database\n";
        return 1;
    }

    SessionUserInfo user;
    user.id = 5;
    user.clientType = 2;
    user.rightsMask = RightsMask::emptyMask();
    SessionRegistry::instance()->setServerState(SessionRegistry::StateRunning);
    SessionRegistry::instance()->addUser(kSession, user);

    const Timing select = plainSelects(db, items, repeat);
    if (select.bestNs < 0) {
        out << "the plain SELECT failed\n";
        return 1;
    }

    CmdParser parser({new GetFolderDataCmdFactory}, {});
    CommandServerThread commandServer(&parser);
    const quint16 commandPort = commandServer.startServer();
    if (commandPort == 0) {
        out << "the command server cannot listen\n";
        return 1;
    }
    const QByteArray request =
        requestFrame(QStringLiteral("<command::get_folder_data session_id=\"%1\" id=\"%2\" path=\"\"/>")
                         .arg(kSession)
                         .arg(kFolder));
    const Timing command = roundTrips(commandPort, request, repeat);
    commandServer.quit();
    commandServer.wait();
    const int listed = command.reply.count("<item_info ");
    if (command.bestNs < 0 || listed != items) {
        out << "get_folder_data failed: " << listed << " of " << items << " items listed\n";
        return 1;
    }

    EchoServerThread echoServer(command.reply);
    const quint16 echoPort = echoServer.startServer();
    const Timing echo = echoPort == 0 ? Timing() : roundTrips(echoPort, request, repeat);
    echoServer.quit();
    echoServer.wait();
    if (echo.bestNs < 0 || echo.reply != command.reply) {
        out << "the echo failed\n";
        return 1;
    }

    out << "folder of " << items << " documents: request " << request.size() << " bytes, reply "
        << command.reply.size() << " bytes; " << repeat << " runs each\n";
    out << "plain SELECT of the same rows:   best " << milliseconds(select.bestNs) << " ms, median "
        << milliseconds(select.medianNs) << " ms\n";
    out << "bare TCP echo of the same bytes: best " << milliseconds(echo.bestNs) << " ms, median "
        << milliseconds(echo.medianNs) << " ms\n";
    out << "get_folder_data:                 best " << milliseconds(command.bestNs) << " ms, median "
        << milliseconds(command.medianNs) << " ms; " << QString::number(double(command.bestNs) / select.bestNs, 'f', 1)
        << " times the SELECT (best against best); the first, versions and acts read, "
        << milliseconds(command.firstNs) << " ms\n";
    return 0;
}
