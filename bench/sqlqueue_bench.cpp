// Rows per second of single-row inserts queued through the SQL command thread
// (one command per insert, as producers queue them; the thread commits them in
// batches) next to the same inserts run directly in one transaction on the
// same file, and the ratio of the two.
//
//   sqlqueue_bench [--rows N] [--repeat R] [--dir PATH]
//
// PATH is where the scratch program directory is made (default: the system's
// temporary folder); the storage database is "./bases/storage_db" in it. Each
// of the R rounds runs both ways, in alternating order; the best round of each
// way counts, so that a busy machine disturbs the comparison less. The first
// queued round goes through the process-wide thread (SQLCommandThread::
// addCommand, as producers do); the later ones through a thread of their own,
// since a stopped process-wide thread takes no more commands.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <memory>

#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"
#include "Utils/Sql/sqlmgr.h"
#include "databaseApi/database.h"
#include "databaseApi/api/ismetadb.h"
#include "zimpath.h"

namespace {

const QString kTable = QStringLiteral("bench");
const QStringList kFields{QStringLiteral("name"), QStringLiteral("value")};

QVariantList rowValues(int i)
{
    return {QStringLiteral("row %1").arg(i), i};
}

double perSecond(int rows, qint64 nanoseconds)
{
    return nanoseconds > 0 ? rows * 1e9 / double(nanoseconds) : 0.0;
}

bool createDatabase(const QString& path)
{
    QSqlDatabase* db = SqlMgr::openSqlite(path, true);
    if (!db)
        return false;
    // The journal mode of the service's own files.
    SqlMgr::useWriteAheadLog(db);
    QSqlQuery query(*db);
    const bool ok = query.exec(QStringLiteral(
        "CREATE TABLE bench (id INTEGER PRIMARY KEY, name TEXT, value INTEGER)"));
    query.clear();
    SqlMgr::closeSqlite(db);
    return ok;
}

int countRows(const QString& path)
{
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(path, false);
    if (!db)
        return -1;
    QSqlQuery query(*db);
    return query.exec(QStringLiteral("SELECT count(*) FROM bench")) && query.next()
               ? query.value(0).toInt()
               : -1;
}

struct QueuedTimes
{
    qint64 enqueueNs = 0;
    qint64 totalNs = 0;
};

QueuedTimes runQueued(int rows, int firstValue, bool processWide)
{
    QueuedTimes times;
    std::unique_ptr<SQLCommandThread> own;
    SQLCommandThread* thread = nullptr;
    if (processWide) {
        thread = SQLCommandThread::instance();
    } else {
        own = std::make_unique<SQLCommandThread>();
        thread = own.get();
        thread->start();
    }
    QElapsedTimer timer;
    timer.start();
    for (int i = firstValue; i < firstValue + rows; ++i) {
        auto* insert = new SqlInsertCommand(kTable, kFields, rowValues(i));
        if (processWide)
            SQLCommandThread::addCommand(insert);
        else
            thread->enqueue(insert);
    }
    times.enqueueNs = timer.nsecsElapsed();
    thread->stop();
    times.totalNs = timer.nsecsElapsed();
    return times;
}

qint64 runDirect(const QString& path, int rows, int firstValue)
{
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(path, false);
    if (!db)
        return -1;
    QSharedPointer<ISmetaDb> smeta = Database::instance()->getSmetaDb(db);
    QElapsedTimer timer;
    timer.start();
    smeta->begin();
    for (int i = firstValue; i < firstValue + rows; ++i)
        smeta->insert(kTable, kFields, rowValues(i));
    smeta->commit();
    return timer.nsecsElapsed();
}

QString rate(int rows, qint64 nanoseconds)
{
    return QString("%1 rows in %2 ms = %3 rows/s")
        .arg(rows)
        .arg(nanoseconds / 1e6, 0, 'f', 1)
        .arg(perSecond(rows, nanoseconds), 0, 'f', 0);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"rows", "Number of inserts per run.", "N", "100000"});
    parser.addOption({"repeat", "Rounds of both runs; the best of each counts.", "R", "3"});
    parser.addOption({"dir", "Folder for the scratch program directory.", "PATH", QDir::tempPath()});
    parser.process(app);

    QTextStream out(stdout);
    const int rows = parser.value("rows").toInt();
    const int rounds = parser.value("repeat").toInt();
    QTemporaryDir programDir(QDir(parser.value("dir")).filePath("sqlqueue_bench-XXXXXX"));
    if (rows <= 0 || rounds <= 0 || !programDir.isValid()) {
        out << "bad arguments or no scratch directory\n";
        return 1;
    }
    QDir::setCurrent(programDir.path());
    QDir().mkpath(zimPath::getPath(zimPath::BasesDir));
    const QString path = zimPath::getPath(zimPath::StorageDb);
    if (!createDatabase(path)) {
        out << "cannot create " << path << "\n";
        return 1;
    }
    out << "database: " << QDir::cleanPath(QDir(programDir.path()).filePath(path)) << "\n";

    qint64 bestQueuedNs = 0;
    qint64 bestDirectNs = 0;
    int nextValue = 0;
    for (int round = 0; round < rounds; ++round) {
        qint64 directNs = 0;
        QueuedTimes queued;
        for (int step = 0; step < 2; ++step) {
            if ((step == 0) == (round % 2 == 0)) {
                queued = runQueued(rows, nextValue, round == 0);
            } else {
                directNs = runDirect(path, rows, nextValue);
            }
            nextValue += rows;
        }
        out << QString("round %1: queued %2 (producer enqueue only: %3 ms); direct %4\n")
                   .arg(round + 1)
                   .arg(rate(rows, queued.totalNs))
                   .arg(queued.enqueueNs / 1e6, 0, 'f', 1)
                   .arg(rate(rows, directNs));
        bestQueuedNs = round == 0 ? queued.totalNs : std::min(bestQueuedNs, queued.totalNs);
        bestDirectNs = round == 0 ? directNs : std::min(bestDirectNs, directNs);
    }

    const double queuedRate = perSecond(rows, bestQueuedNs);
    const double directRate = perSecond(rows, bestDirectNs);
    out << QString("best queued through SQL command thread: %1 rows/s\n").arg(queuedRate, 0, 'f', 0);
    out << QString("best direct, one transaction:           %1 rows/s\n").arg(directRate, 0, 'f', 0);
    out << QString("queued / direct: %1\n").arg(directRate > 0 ? queuedRate / directRate : 0.0, 0, 'f', 2);
    const int stored = countRows(path);
    out << "rows stored: " << stored << " of " << nextValue << "\n";
    return stored == nextValue ? 0 : 2;
}
