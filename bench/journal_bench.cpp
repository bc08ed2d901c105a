// The two journal queries over a generated access_history: the client's
// ("command::access_journal_info") and the administrator's (the journal
// page's filter), each for one whole day, next to a plain SELECT of the same
// day's rows on one connection in the same run.
//
//   journal_bench [--rows N] [--repeat R] [--dir PATH]
//
// PATH is where the scratch program directory is made (default: the system's
// temporary folder); the storage database is "./bases/storage_db" in it,
// made by our schema. The rows are spread evenly over the last ten days,
// logins and document views in turn; the day read is yesterday. The best of
// R runs of each is shown.

#include "benchsupport.h"
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTextStream>

#include "Utils/Sql/sqlmgr.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "accessMonitoring/journalfilter.h"
#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "zimpath.h"

#include <limits>

namespace {

// Must stay at 2 or more: the rows run back from the current moment, so yesterday is covered in
// full only when the span reaches 48 hours back.
const int kDays = 10;

bool generate(QSqlDatabase* db, int rows)
{
    if (StorageDbUpdater::instance()->createDatabase(db) != 1)
        return false;
    QSqlQuery query(*db);
    // Row i is dated i * span / rows seconds back: with 2000000 rows, row 1000000 lies 432000
    // seconds (five days) back, and a day holds about 200000 rows.
    const qint64 spanSeconds = qint64(kDays) * 86400;
    // The && chain stops at the first failed statement. In the INSERT text, arg() replaces only a
    // % followed by a digit, so the strftime codes and the spaced modulo signs survive.
    return query.exec(QStringLiteral("BEGIN"))
           && query.exec(QStringLiteral(
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                             "INSERT INTO access_history (user_id, event_type, action, date, client_type, params, "
                             "full_name, tag, ip, add_info) "
                             "SELECT 1 + i % 50, CASE WHEN i % 2 = 0 THEN 0 ELSE 6 END, 0, "
                             "strftime('%Y%m%d%H%M%S', 'now', 'localtime', '-' || (i * %2 / %1) || ' seconds'), "
                             "0, CASE WHEN i % 2 = 0 THEN 'user' || (i % 50) ELSE '' END, '', '', "
                             "'10.0.' || (i % 7) || '.' || (i % 250), "
                             "CASE WHEN i % 2 = 0 THEN '' ELSE (i % 1000) || '##1##file.txt' END FROM n")
                             .arg(rows)
                             .arg(spanSeconds))
           && query.exec(QStringLiteral("COMMIT"));
}

// The bounds are fixed-width digit strings, so text order is time order, and BETWEEN includes both
// ends. The LEFT JOIN keeps rows whose user_id has no match in users, which matters because
// generate adds no users.
qint64 plainSelect(QSqlDatabase* db, const QString& from, const QString& to, int* rows)
{
    QSqlQuery query(*db);
    // Has to come before prepare; it spares Qt from caching rows for backward moves.
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT access_history.*, users.login, users.fio, users.domain_id "
                                 "FROM access_history LEFT JOIN users ON users.id=access_history.user_id "
                                 "WHERE access_history.date BETWEEN ? AND ? ORDER BY access_history.date DESC"));
    query.addBindValue(from);
    query.addBindValue(to);
    return Bench::timedSelect(query, rows);
}

// The negative width pads the name on the right, and ns / 1e6 turns nanoseconds into milliseconds:
// 12345678 prints as 12.3.
QString line(const QString& name, int rows, qint64 ns)
{
    return QStringLiteral("%1 %2 rows in %3 ms\n").arg(name, -34).arg(rows, 8).arg(ns / 1e6, 9, 'f', 1);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(Bench::quietDebug);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"rows", "Rows of access_history, over ten days.", "N", "2000000"});
    parser.addOption({"repeat", "Runs of each query; the best counts.", "R", "3"});
    parser.addOption({"dir", "Folder for the scratch program directory.", "PATH", QDir::tempPath()});
    parser.process(app);

    QTextStream out(stdout);
    // toInt gives 0 for text that is not a number, so the check below rejects it too.
    const int rows = parser.value("rows").toInt();
    const int repeat = parser.value("repeat").toInt();
    QTemporaryDir programDir(QDir(parser.value("dir")).filePath("journal_bench-XXXXXX"));
    if (rows <= 0 || repeat <= 0 || !programDir.isValid()) {
        out << "bad arguments or no scratch directory\n";
        return 1;
    }
    // The storage path is relative, so this must precede mkpath and openDb, or the database would
    // land in the caller's folder.
    QDir::setCurrent(programDir.path());
    QDir().mkpath(zimPath::getPath(zimPath::BasesDir));

    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), true);
    if (!db || !generate(db, rows)) {
        out << "cannot generate the journal\n";
        return 1;
    }

    // Yesterday is a finished day, and it is local time, as are the generated dates.
    const QDate day = QDate::currentDate().addDays(-1);
    const QString from = day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("000000");
    const QString to = day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("235959");
    JournalFilter filter;
    // The same bounds as from and to; if they differ, the final count comparison fails.
    filter.dateFrom = QDateTime(day, QTime(0, 0, 0));
    filter.dateTo = QDateTime(day, QTime(23, 59, 59));

    qint64 bestPlain = std::numeric_limits<qint64>::max();
    qint64 bestClient = bestPlain;
    qint64 bestAdmin = bestPlain;
    int plainRows = 0;
    int clientRows = 0;
    int adminRows = 0;
    QElapsedTimer timer;
    for (int run = 0; run < repeat; ++run) {
        bestPlain = qMin(bestPlain, plainSelect(db, from, to, &plainRows));

        timer.start();
        // "0,6" names both event types that generate writes.
        const QString reply = AccessMonitoringMgr::getAccessJournalInfo(from, to, QString(), QString(),
                                                                        QStringLiteral("0,6"), QString());
        // Read before the tags are counted, so the counting is not timed.
        bestClient = qMin(bestClient, timer.nsecsElapsed());
        clientRows = reply.count(QStringLiteral("<info "));

        timer.start();
        adminRows = AccessMonitoringMgr::getJournalRecords(filter).size();
        bestAdmin = qMin(bestAdmin, timer.nsecsElapsed());
    }

    out << QStringLiteral("access_history: %1 rows over %2 days; one day read, best of %3\n")
               .arg(rows)
               .arg(kDays)
               .arg(repeat);
    out << line(QStringLiteral("plain SELECT of the day's rows:"), plainRows, bestPlain);
    out << line(QStringLiteral("client query (reply XML):"), clientRows, bestClient);
    out << line(QStringLiteral("administrator's query (records):"), adminRows, bestAdmin);
    // Exit code 0 needs a non-empty day and equal counts in the last run. With --rows 1 the only
    // row is ten days old, so the result is 2.
    return plainRows > 0 && adminRows == plainRows && clientRows == plainRows ? 0 : 2;
}
