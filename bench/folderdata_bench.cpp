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
//
// With --unread L, L clients then each open a file-channel connection from
// one of four loopback addresses, send the same listing as a text request
// and read nothing (NarrowClient: the kernel's receive buffer kept small),
// as clients that stop reading do. The file server runs in this process with a reply budget
// of B MiB (--budget-mib, the setting's 256 by default); the peak of the
// process's resident memory while the listings are made and held, the most
// the budget counted and the connections it closed are printed.

#include "benchsupport.h"
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
#include <vector>

#include <poll.h>

#include "blockingclient.h"
#include "fileclient.h"
#include "narrowclient.h"
#include "serverports.h"

#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/schemascache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "CmdParser/cmdparser.h"
#include "Commands/DocCommands/getfolderdatacommand.h"
#include "Transfer/fileservertcp.h"
#include "Transfer/localserver.h"
#include "Transfer/replybudget.h"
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

// One of the project's servers (LocalServer, FileServerTcp) in a
// ServerThread, made ready by set up before it listens.
template <typename Server>
class ServingThread : public ServerThread
{
public:
    explicit ServingThread(std::function<void(Server&)> setUp)
        : m_setUp(std::move(setUp))
    {
    }

protected:
    void run() override
    {
        Server server;
        m_setUp(server);
        const bool listening = server.start(0);
        announce(listening ? server.serverPort() : 0);
        if (listening)
            exec();
        server.close();
        server.closeConnections();
    }

private:
    std::function<void(Server&)> m_setUp;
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

// From here on VmHWM counts the peak anew.
bool resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// How many of the clients' connections the server has closed, and how many
// more have their answer coming.
struct ClientStates
{
    int closed = 0;
    int answered = 0;
};

ClientStates clientStates(const std::vector<std::unique_ptr<NarrowClient>>& clients)
{
    std::vector<pollfd> polled;
    for (const std::unique_ptr<NarrowClient>& client : clients)
        polled.push_back({client->descriptor(), POLLIN | POLLRDHUP, 0});
    ::poll(polled.data(), polled.size(), 0);
    ClientStates states;
    for (const pollfd& p : polled) {
        if (p.revents & (POLLHUP | POLLERR | POLLRDHUP))
            ++states.closed;
        else if (p.revents & POLLIN)
            ++states.answered;
    }
    return states;
}

struct Unread
{
    bool ok = false;
    qint64 rssBeforeKib = 0;
    qint64 peakKib = 0;
    qint64 mostUsed = 0;
    int closed = 0;
};

// listings clients ask for the listing on the file channel and read
// nothing; sampled until every connection is closed or answered and the
// budget's count has stood still for two seconds since.
Unread unreadListings(CmdParser* parser, int listings, qint64 budgetBytes)
{
    Unread unread;
    auto budget = std::make_shared<ReplyBudget>(budgetBytes);
    ServingThread<FileServerTcp> fileServer([parser, budget](FileServerTcp& server) {
        server.setParser(parser);
        server.setReplyBudget(budget);
    });
    const quint16 port = fileServer.startServer();
    if (port == 0)
        return unread;
    unread.rssBeforeKib = Bench::statusKib(QStringLiteral("self"), "VmRSS");
    if (!resetPeakMemory())
        return unread;
    const QByteArray request = FileClient::textFrame(
        QStringLiteral("<command::get_folder_data session_id=\"%1\" id=\"%2\" path=\"\"/>").arg(kSession).arg(kFolder));
    const int kAddresses = 4;
    std::vector<std::unique_ptr<NarrowClient>> clients;
    int sent = 0;
    for (int i = 0; i < listings; ++i) {
        clients.push_back(std::make_unique<NarrowClient>(1 + i % kAddresses, port));
        sent += clients.back()->send(request) ? 1 : 0;
    }
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer still;
    still.start();
    qint64 last = -1;
    ClientStates states;
    while (clock.elapsed() < 300000) {
        QThread::msleep(5);
        const qint64 used = budget->used();
        unread.mostUsed = qMax(unread.mostUsed, used);
        states = clientStates(clients);
        if (used != last || states.closed + states.answered < int(clients.size())) {
            last = used;
            still.restart();
        } else if (still.elapsed() >= 2000) {
            break;
        }
    }
    unread.peakKib = Bench::statusKib(QStringLiteral("self"), "VmHWM");
    unread.closed = states.closed;
    unread.ok = sent == listings;
    clients.clear();
    fileServer.quit();
    fileServer.wait();
    return unread;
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
                        {"dir", "Where the scratch program directory is made.", "PATH", QDir::tempPath()},
                        {"unread", "File-channel listings left unread (0: none).", "L", "0"},
                        {"budget-mib", "The reply budget of the unread listings (256).", "B", "256"}});
    options.addHelpOption();
    options.process(app);
    const int items = options.value("items").toInt();
    const int repeat = std::max(1, options.value("repeat").toInt());
    const int unreadCount = options.value("unread").toInt();
    const qint64 budgetMib = options.value("budget-mib").toLongLong();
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
    ServingThread<LocalServer> commandServer([&parser](LocalServer& server) { server.setParser(&parser); });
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
    out.flush();

    if (unreadCount > 0) {
        const Unread unread = unreadListings(&parser, unreadCount, budgetMib * 1024 * 1024);
        if (!unread.ok) {
            out << "the unread listings failed\n";
            return 1;
        }
        const double kMib = 1024.0;
        out << unreadCount << " file-channel listings left unread, budget " << budgetMib
            << " MiB: resident " << QString::number(unread.rssBeforeKib / kMib, 'f', 0) << " MiB before, peak "
            << QString::number(unread.peakKib / kMib, 'f', 0) << " MiB; the budget counted at most "
            << QString::number(unread.mostUsed / kMib / kMib, 'f', 1) << " MiB; " << unread.closed
            << " connections closed for room\n";
    }
    return 0;
}
