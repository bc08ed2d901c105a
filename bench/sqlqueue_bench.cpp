// Rows per second of single-row inserts queued through the SQL command thread
// (one command per insert, as producers queue them; the thread commits them in
// batches) next to the same inserts run directly in one transaction on the
// same file, and the ratio of the two.
//
//   sqlqueue_bench [--rows N] [--dir PATH]
//
// PATH is where the scratch program directory is made (default: the system's
// temporary folder); the storage database is "./bases/storage_db" in it.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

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

QueuedTimes runQueued(int rows)
{
    QueuedTimes times;
    SQLCommandThread* thread = SQLCommandThread::instance();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rows; ++i)
        SQLCommandThread::addCommand(new SqlInsertCommand(kTable, kFields, rowValues(i)));
    times.enqueueNs = timer.nsecsElapsed();
    thread->stop();
    times.totalNs = timer.nsecsElapsed();
    return times;
}

qint64 runDirect(const QString& path, int rows)
{
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(path, false);
    if (!db)
        return -1;
    QSharedPointer<ISmetaDb> smeta = Database::instance()->getSmetaDb(db);
    QElapsedTimer timer;
    timer.start();
    smeta->begin();
    for (int i = 0; i < rows; ++i)
        smeta->insert(kTable, kFields, rowValues(rows + i));
    smeta->commit();
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"rows", "Number of inserts per run.", "N", "100000"});
    parser.addOption({"dir", "Folder for the scratch program directory.", "PATH", QDir::tempPath()});
    parser.process(app);

    QTextStream out(stdout);
    const int rows = parser.value("rows").toInt();
    QTemporaryDir programDir(QDir(parser.value("dir")).filePath("sqlqueue_bench-XXXXXX"));
    if (rows <= 0 || !programDir.isValid()) {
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

    const QueuedTimes queued = runQueued(rows);
    const int afterQueued = countRows(path);
    const qint64 directNs = runDirect(path, rows);
    const int afterDirect = countRows(path);

    const double queuedRate = perSecond(rows, queued.totalNs);
    const double directRate = perSecond(rows, directNs);
    out << "database: " << QDir::cleanPath(QDir(programDir.path()).filePath(path)) << "\n";
    out << QString("queued through SQL command thread: %1 rows in %2 ms = %3 rows/s "
                   "(producer enqueue only: %4 ms)\n")
               .arg(rows)
               .arg(queued.totalNs / 1e6, 0, 'f', 1)
               .arg(queuedRate, 0, 'f', 0)
               .arg(queued.enqueueNs / 1e6, 0, 'f', 1);
    out << QString("direct, one transaction:           %1 rows in %2 ms = %3 rows/s\n")
               .arg(rows)
               .arg(directNs / 1e6, 0, 'f', 1)
               .arg(directRate, 0, 'f', 0);
    out << QString("queued / direct: %1\n").arg(directRate > 0 ? queuedRate / directRate : 0.0, 0, 'f', 2);
    out << "rows stored: " << afterQueued << " after queued, " << afterDirect << " after direct\n";
    return afterQueued == rows && afterDirect == 2 * rows ? 0 : 2;
}
