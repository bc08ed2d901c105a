// Documents per second of a documents-cache fill from a generated storage
// database, next to a plain SELECT of the same rows on the same connection,
// and the resident memory the filled cache takes per document.
//
//   doccache_bench [--docs N] [--dir PATH]
//
// PATH is where the scratch program directory is made (default: the system's
// temporary folder); the storage database is "./bases/storage_db" in it,
// made by our schema. Every hundredth document is a top-level folder with
// permission rows, the others lie in it; a third of them are estimates.

#include "benchsupport.h"
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTextStream>

#include <malloc.h>
#include <unistd.h>

#include "Cache/documentscache.h"
#include "Utils/Sql/sqlmgr.h"
#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "zimpath.h"

namespace {

const char* const kColumns =
    "id, parent_id, type, name,extension, code, owner, date, desc, parent_perm, status, status_comment, "
    "status_date, status_date_finish, checker_id, responsible_id, password, sum, date_changed, rows, id_vid, "
    "cumul_statement_id, cumul_statement_connect_doc_id, cumul_statement_connect_vers, smeta_indicators, "
    "info_widgets_state";

// The heap bytes in use, freed chunks not counted.
qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

// Freed memory goes back to the system first, so that only what is held
// counts.
qint64 residentBytes()
{
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

bool generate(QSqlDatabase* db, int documents)
{
    if (StorageDbUpdater::instance()->createDatabase(db) != 1)
        return false;
    QSqlQuery query(*db);
    const QString rows = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ")
                             .arg(documents);
    return query.exec(QStringLiteral("BEGIN"))
           && query.exec(rows
                         + QStringLiteral(
                             "INSERT INTO documents (id, parent_id, type, name, extension, code, owner, date, desc, "
                             "parent_perm, status, status_comment, status_date, status_date_finish, checker_id, "
                             "responsible_id, sum, date_changed, rows, id_vid, smeta_indicators, info_widgets_state) "
                             "SELECT i, CASE WHEN i % 100 = 1 THEN -1 ELSE i - (i - 1) % 100 END, "
                             "CASE WHEN i % 100 = 1 THEN 0 WHEN i % 3 = 0 THEN 2 ELSE 1 END, "
                             "'Документ ' || i, 'xls', 'К-' || i, 1, '20240311094500', 'описание документа', "
                             "CASE WHEN i % 100 = 1 THEN 0 ELSE 1 END, 1, '', '20240311', '20240325', 0, 0, "
                             "CAST(i * 10.5 AS TEXT), '20240312100000', i % 500, 0, '1.5##2', '' FROM n"))
           && query.exec(rows
                         + QStringLiteral("INSERT INTO doc_permissions (doc_id, user_id, perm_mask) "
                                          "SELECT i, -1, 1 FROM n WHERE i % 100 = 1"))
           && query.exec(QStringLiteral("COMMIT"));
}

// The same rows as the cache's loader reads, every column of every row
// fetched.
qint64 plainSelect(QSqlDatabase* db, int* rows)
{
    QSqlQuery query(*db);
    query.setForwardOnly(true);
    return Bench::timedSelect(query, rows,
                              QStringLiteral("SELECT %1 FROM documents WHERE type <> 11 AND type <> 19 ORDER BY id")
                                  .arg(QLatin1String(kColumns)));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(Bench::quietDebug);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"docs", "Number of documents in the generated database.", "N", "100000"});
    parser.addOption({"dir", "Folder for the scratch program directory.", "PATH", QDir::tempPath()});
    parser.process(app);

    QTextStream out(stdout);
    const int documents = parser.value("docs").toInt();
    QTemporaryDir programDir(QDir(parser.value("dir")).filePath("doccache_bench-XXXXXX"));
    if (documents <= 0 || !programDir.isValid()) {
        out << "bad arguments or no scratch directory\n";
        return 1;
    }
    QDir::setCurrent(programDir.path());
    QDir().mkpath(zimPath::getPath(zimPath::BasesDir));
    const QString path = zimPath::getPath(zimPath::StorageDb);

    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(path, true);
    if (!db || !generate(db, documents)) {
        out << "cannot generate " << path << "\n";
        return 1;
    }

    int selected = 0;
    const qint64 selectNs = plainSelect(db, &selected);
    const qint64 before = residentBytes();
    const qint64 heapBefore = heapInUse();
    QElapsedTimer timer;
    timer.start();
    const bool filled = DocumentsCache::instance()->init(db);
    const qint64 fillNs = timer.nsecsElapsed();
    const qint64 after = residentBytes();
    const qint64 heapAfter = heapInUse();
    DocInfo last;
    const bool found = DocumentsCache::instance()->getDocument(documents, last);

    out << QString("plain SELECT of the rows:  %1 rows in %2 ms = %3 rows/s\n")
               .arg(selected)
               .arg(selectNs / 1e6, 0, 'f', 1)
               .arg(Bench::perSecond(selected, selectNs), 0, 'f', 0);
    out << QString("documents cache fill:      %1 documents in %2 ms = %3 documents/s\n")
               .arg(documents)
               .arg(fillNs / 1e6, 0, 'f', 1)
               .arg(Bench::perSecond(documents, fillNs), 0, 'f', 0);
    out << QString("resident memory of the filled cache: %1 MiB = %2 bytes per document\n")
               .arg((after - before) / 1048576.0, 0, 'f', 1)
               .arg(double(after - before) / documents, 0, 'f', 0);
    out << QString("  of which heap in use: %1 bytes per document\n")
               .arg(double(heapAfter - heapBefore) / documents, 0, 'f', 0);
    return filled && found && selected == documents ? 0 : 2;
}
