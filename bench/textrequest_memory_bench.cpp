// The peak resident memory of the real server while large text requests
// come on both channels at once, beside its peak idle in the same run.
//
//   textrequest_memory_bench [--mib M] [--file-requests F] [--session]
//                            [--parse-threads T] [--piece XML] [--nodes N]
//                            [--max-nodes B] [--server PATH] [--dir PATH]
//
// ZimStorageServer ("-e", or the executable PATH names) runs in a scratch
// program directory made under PATH (the system's temporary folder by
// default) on free ports, with the session tests' users in its storage
// database. Once a login is answered, its VmHWM (/proc/<pid>/status) is the
// baseline. Then, all at once, F clients (4 by default) each send the file
// channel a text request (opening frame type 4) of M MiB (64, the largest
// frame) from an address of its own (127.0.0.2 on), and one client sends the
// command channel a request of M MiB from 127.0.0.1 without a session (the
// local machine, where the administration tools send theirs from; its
// login wait is set long enough for it to be read). Each is a
// "command::is_alive" holding as many "<a/>" as fit (or the pieces --piece
// names: '<a b=""/>x' makes the largest tree for its size), or with --nodes
// as many pieces as make N nodes in all and the rest of its size one piece
// of text: the largest tree a request may make under a node bound of N. The
// file-channel requests name no session, or with --session the one the
// baseline's login made. A keep-alive follows the command request, so that
// one refused unanswered ends too. Once every request has been answered or
// its connection closed, the server's VmHWM is the peak. --parse-threads
// writes request_parse_threads (1 by default), --max-nodes request_max_nodes
// (its default when not given; a large one lifts the bound, as the server
// was before it had one).

#include "benchsupport.h"
#include "fileclient.h"
#include "peerconnections.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionusers.h"
#include "storageschematestdb.h"
#include "treenodes.h"

#include "databaseApi/api/storageDb/storagedbupdater.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <memory>
#include <vector>

namespace {

const qint64 kMiB = 1024 * 1024;
const int kHandledWithinMs = 600000;

QString mib(qint64 kib)
{
    return QString::number(kib / 1024.0, 'f', kib < 10240 ? 1 : 0) + QStringLiteral(" MiB");
}

struct PiecesRequest
{
    QString text;
    qint64 nodes = 0;
};

// A keep-alive holding as many pieces as make it chars long, or with nodes
// above 0 as many as make it that many nodes, the rest of its chars one
// piece of text.
PiecesRequest piecesRequest(const QString& session, const QString& piece, qint64 chars, int nodes)
{
    const QString head = QStringLiteral("<command::is_alive session_id=\"%1\">").arg(session);
    const QString tail = QStringLiteral("</command::is_alive>");
    const qint64 room = chars - head.size() - tail.size();
    // The root and its session.
    const int rootNodes = 2;
    const int pieceNodes = qMax(1, TreeNodes::of(QStringLiteral("<r>%1</r>").arg(piece)) - 1);
    if (nodes <= 0) {
        const int count = int(room / piece.size());
        return {head + piece.repeated(count) + tail, rootNodes + qint64(count) * pieceNodes};
    }
    const int count = int(qBound<qint64>(0, (nodes - rootNodes - 1) / pieceNodes, (room - 1) / piece.size()));
    const QString pieces = piece.repeated(count);
    const QString text(int(qMax<qint64>(1, room - pieces.size())), QLatin1Char('y'));
    return {head + pieces + text + tail, rootNodes + qint64(count) * pieceNodes + 1};
}

bool makeDatabase()
{
    if (!QDir().mkpath(QStringLiteral("bases")))
        return false;
    StorageSchemaTestDb db(QStringLiteral("bases/storage_db"));
    return db.isOpen() && StorageDbUpdater::instance()->createDatabase(db.db()) == 1 && SessionUsers::write(db);
}

// The session of a login, once the server's caches are loaded (logins are
// refused with a code while they load); empty when none came in time.
QString loggedIn(CommandClient& client, quint16 port)
{
    QElapsedTimer loading;
    loading.start();
    while (loading.elapsed() < 60000) {
        if (client.isConnected() || client.connectTo(port)) {
            const QString session = ReplyShape::loginSessionId(client.request(SessionUsers::loginRequest()));
            if (!session.isEmpty())
                return session;
        }
        QThread::msleep(100);
    }
    return QString();
}

struct Outcome
{
    bool handled = false;
    // Null when the command channel closed the connection unanswered.
    QString commandReply;
    int answered = 0;
    int closed = 0;
};

// Runs the event loop until every client has its answer or has lost its
// connection.
Outcome waitUntilHandled(const std::vector<std::unique_ptr<FileClient>>& files, CommandClient& command)
{
    Outcome outcome;
    std::vector<bool> answered(files.size(), false);
    QString commandReply;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kHandledWithinMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        outcome = Outcome();
        for (size_t i = 0; i < files.size(); ++i) {
            if (!answered[i] && files[i]->isConnected())
                answered[i] = files[i]->nextAnswer(0).received;
            if (answered[i])
                ++outcome.answered;
            else if (!files[i]->isConnected())
                ++outcome.closed;
        }
        // The large request's answer, or the keep-alive's behind it.
        const bool commandOpen = command.isConnected();
        if (commandReply.isNull() && commandOpen)
            commandReply = command.nextReply(0);
        const bool commandDone = !commandReply.isNull() || !commandOpen;
        if (commandDone && outcome.answered + outcome.closed == int(files.size())) {
            outcome.handled = true;
            outcome.commandReply = commandReply;
            return outcome;
        }
    }
    return outcome;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(Bench::quietDebug);
    QCommandLineParser options;
    options.addOptions({{"mib", "MiB of each request (64, the largest frame).", "M", "64"},
                        {"file-requests", "File-channel text requests, each from an address of its own (4).", "F",
                         "4"},
                        {"session", "The file-channel requests name a live session."},
                        {"parse-threads", "request_parse_threads (1).", "T", "1"},
                        {"piece", "What the requests repeat (<a/>).", "XML", "<a/>"},
                        {"nodes", "Pieces up to N nodes, the rest one piece of text (0: pieces alone).", "N", "0"},
                        {"max-nodes", "request_max_nodes (its default).", "B"},
                        {"server", "The server executable (the one built with the bench).", "PATH",
                         ServerProcess::executable()},
                        {"dir", "Where the scratch program directory is made.", "PATH", QDir::tempPath()}});
    options.addHelpOption();
    options.process(app);
    const qint64 bytes = qMin<qint64>(qint64(options.value("mib").toDouble() * kMiB), 64 * kMiB);
    const int fileRequests = options.value("file-requests").toInt();
    const bool withSession = options.isSet("session");
    QTextStream out(stdout);

    QTemporaryDir dir(QDir(options.value("dir")).filePath(QStringLiteral("textrequest_memory_bench-XXXXXX")));
    if (bytes <= 0 || fileRequests < 0 || fileRequests > 200 || !dir.isValid() || !QDir::setCurrent(dir.path())) {
        out << "bad arguments or no scratch directory\n";
        return 1;
    }
    qputenv("ZIM_HOME", dir.path().toUtf8());
    qputenv("ZIM_REGISTRY_DIR", (dir.path() + QStringLiteral("/registry")).toUtf8());
    qputenv("ZIM_RUN_DIR", (dir.path() + QStringLiteral("/run")).toUtf8());
    qputenv("ZIM_SERVER_EXE", options.value("server").toUtf8());
    if (!makeDatabase()) {
        out << "cannot make the storage database\n";
        return 1;
    }
    const ServerPorts ports = useFreePorts();
    writeServerSetting(QStringLiteral("request_parse_threads"), options.value("parse-threads").toInt());
    if (options.isSet("max-nodes"))
        writeServerSetting(QStringLiteral("request_max_nodes"), options.value("max-nodes").toInt());
    // The command request has no login, and on a busy machine it is read
    // for longer than a connection may wait for one.
    writeServerSetting(QStringLiteral("login_wait_ms"), kHandledWithinMs);
    ServerProcess server;
    if (!ServerProcess::install() || !server.start(ports.cmd)) {
        out << "the server did not start: " << server.errors() << "\n";
        return 1;
    }
    const qint64 pid = server.process().processId();
    CommandClient first;
    const QString session = loggedIn(first, ports.cmd);
    if (session.isEmpty()) {
        out << "no login: " << server.errors() << "\n";
        return 1;
    }
    const qint64 baselineKib = Bench::statusKib(QString::number(pid), "VmHWM");

    // UTF-16 on the file channel, after the frame's type and the text's
    // count; a byte a character on the command channel.
    // A little under the size, so that two of the largest fit into the
    // default budget of either channel, as clients' requests would.
    const qint64 body = bytes - 1024;
    const QString piece = options.value("piece");
    const int nodes = options.value("nodes").toInt();
    const PiecesRequest fileRequest =
        piecesRequest(withSession ? session : QStringLiteral("1_1"), piece, (body - 2 - 4) / 2, nodes);
    const QByteArray fileFrame = FileClient::textFrame(fileRequest.text);
    const PiecesRequest commandRequest = piecesRequest(QStringLiteral("1_1"), piece, body, nodes);
    const QByteArray commandFrame =
        CommandClient::frame(CommandClient::body(CommandClient::codec()->fromUnicode(commandRequest.text)));
    std::vector<std::unique_ptr<FileClient>> files;
    for (int i = 0; i < fileRequests; ++i) {
        files.push_back(std::make_unique<FileClient>());
        if (!connectFrom(files.back()->socket(), loopbackPeer(2 + i), ports.data)) {
            out << "no file-channel connection from " << loopbackPeer(2 + i).toString() << "\n";
            return 1;
        }
    }
    CommandClient command;
    if (!command.connectTo(ports.cmd)) {
        out << "no command-channel connection\n";
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    for (const std::unique_ptr<FileClient>& file : files)
        file->socket().write(fileFrame);
    command.socket().write(commandFrame + CommandClient::requestFrame(
                                              QStringLiteral("<command::is_alive session_id=\"1_1\"/>")));
    const Outcome outcome = waitUntilHandled(files, command);
    const qint64 handledMs = clock.elapsed();
    const qint64 peakKib = Bench::statusKib(QString::number(pid), "VmHWM");
    const QByteArray log = server.errors();
    server.stop();
    if (!outcome.handled || outcome.commandReply.isNull()) {
        out << "not every request was handled in time; the server's errors:\n";
        for (const QByteArray& line : log.split('\n')) {
            if (line.contains("E ["))
                out << line << "\n";
        }
        return 1;
    }

    out << fileRequests << " file-channel text requests of " << mib(fileFrame.size() / 1024) << " ("
        << (withSession ? "a live session" : "no session") << ") and one command-channel request of "
        << mib(commandFrame.size() / 1024) << " from the local machine, of " << commandRequest.nodes
        << " nodes (the file-channel ones " << fileRequest.nodes << "), request_parse_threads "
        << options.value("parse-threads") << ", request_max_nodes "
        << (options.isSet("max-nodes") ? options.value("max-nodes") : QStringLiteral("default")) << "\n";
    // The log's refusal lines are paced, one a second for each kind.
    out << "handled in " << handledMs << " ms: " << outcome.answered << " file-channel requests answered, "
        << outcome.closed << " closed; log lines: " << log.count("without a live session")
        << " of requests without a session, " << log.count("over their budget") << " of the budget's room, "
        << log.count(" nodes ") << " of requests past the node bound; "
        << "the command channel answered "
        << (outcome.commandReply.isNull() ? QStringLiteral("nothing") : outcome.commandReply.trimmed()) << "\n";
    out << "peak resident memory: idle " << mib(baselineKib) << ", under the requests " << mib(peakKib) << " ("
        << mib(peakKib - baselineKib) << " more)\n";
    return 0;
}
