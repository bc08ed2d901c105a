// Documents per second of the checking report of type 3 (hours per status)
// over a generated storage database, next to a plain SELECT of the same
// history rows on the same file.
//
//   checkingreport_bench [--docs N] [--dir PATH]
//
// PATH is where the scratch program directory is made (default: the system's
// temporary folder); the storage database is "./bases/storage_db" in it,
// made by our schema. Every hundredth document is a top-level folder, the
// others lie in it; each document has five status changes on one day.

#include "benchsupport.h"
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include "Cache/documentscache.h"
#include "Commands/ConclusionCommands/getdataforcheckingreport.h"
#include "Commands/commandframe.h"
#include "Utils/Sql/dbconnectionholder.h"
#include "Utils/Sql/sqlmgr.h"
#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "records/sessionuserinfo.h"
#include "sessions/sessionregistry.h"
#include "zimpath.h"

namespace {

const int kChanges = 5;
// The report lists only documents its session may read: an administrator's
// session reads them all.
const QString kSession = QStringLiteral("1_1");
// A user who reads nothing: the report lists nothing, and should cost little.
const QString kPlainSession = QStringLiteral("2_2");

// Statuses 1 to 6: a document enters status k + 1 at 9 + k o'clock.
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
                             "INSERT INTO documents (id, parent_id, type, name, owner, date, parent_perm, status, "
                             "status_date, checker_id, responsible_id, rows) "
                             "SELECT i, CASE WHEN i % 100 = 1 THEN -1 ELSE i - (i - 1) % 100 END, "
                             "CASE WHEN i % 100 = 1 THEN 0 ELSE 1 END, 'Документ ' || i, 1, '20240312080000', "
                             "CASE WHEN i % 100 = 1 THEN 0 ELSE 1 END, 6, '20240312', 0, 0, 10 FROM n"))
           && query.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1), "
                                        "k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < %2) "
                                        "INSERT INTO doc_history (doc_id, user_id, date, type, params) "
                                        "SELECT i, 1, '20240312' || substr('0' || (8 + j), -2) || '0000', 11, "
                                        "'0##' || j || '##' || (j + 1) FROM n, k")
                             .arg(documents)
                             .arg(kChanges))
           && query.exec(QStringLiteral("COMMIT"));
}

// The history rows the report reads, every column fetched.
qint64 plainSelect(QSqlDatabase* db, int* rows)
{
    QSqlQuery query(*db);
    query.setForwardOnly(true);
    return Bench::timedSelect(query, rows,
                              QStringLiteral("SELECT doc_id, date, params FROM doc_history WHERE type = 11 AND "
                                             "date >= '20240312000000' AND date <= '20240312235959' "
                                             "ORDER BY date, rowid"));
}

// Runs the report of type 3 under the session as the command server runs
// it, waiting for its answer; the documents it lists.
int runReport(const QString& sessionId, qint64* nanoseconds)
{
    GetDataForCheckingReport report(3, {"1", "2", "3", "4", "5", "6"}, {}, "20240312", "20240312", {}, {}, {}, {}, {});
    int answered = -1;
    QEventLoop answer;
    QObject::connect(&report, &Command::signalSendCmd, [&answered](QIODevice*, const QString& reply) {
        answered = reply.count(QStringLiteral("<doc_info"));
    });
    QObject::connect(&report, &Command::finished, &answer, &QEventLoop::quit);
    CommandFrame::Session session;
    session.requestSessionId = sessionId;
    QElapsedTimer timer;
    timer.start();
    CommandFrame::run(report, session, nullptr, QHostAddress());
    if (report.finishesLater())
        answer.exec();
    *nanoseconds = timer.nsecsElapsed();
    return answered;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(Bench::quietDebug);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"docs", "Number of documents in the generated database.", "N", "20000"});
    parser.addOption({"dir", "Folder for the scratch program directory.", "PATH", QDir::tempPath()});
    parser.process(app);

    QTextStream out(stdout);
    const int documents = parser.value("docs").toInt();
    QTemporaryDir programDir(QDir(parser.value("dir")).filePath("checkingreport_bench-XXXXXX"));
    if (documents <= 0 || !programDir.isValid()) {
        out << "bad arguments or no scratch directory\n";
        return 1;
    }
    QDir::setCurrent(programDir.path());
    QDir().mkpath(zimPath::getPath(zimPath::BasesDir));
    const QString path = zimPath::getPath(zimPath::StorageDb);
    DbConnectionHolder::setMainThreadId(QThread::currentThreadId());

    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(path, true);
    if (!db || !generate(db, documents) || !DocumentsCache::instance()->init(db)) {
        out << "cannot generate " << path << "\n";
        return 1;
    }

    int selected = 0;
    const qint64 selectNs = plainSelect(db, &selected);

    SessionRegistry* sessions = SessionRegistry::instance();
    sessions->setServerState(SessionRegistry::StateRunning);
    SessionUserInfo admin;
    admin.id = 1;
    admin.rightsMask = QStringLiteral("1") + QString(63, QLatin1Char('0'));
    sessions->addUser(kSession, admin);
    SessionUserInfo plain;
    plain.id = 2;
    plain.rightsMask = QString(64, QLatin1Char('0'));
    sessions->addUser(kPlainSession, plain);

    qint64 reportNs = 0;
    const int answered = runReport(kSession, &reportNs);
    qint64 plainNs = 0;
    const int plainAnswered = runReport(kPlainSession, &plainNs);

    out << QString("plain SELECT of the history rows: %1 rows in %2 ms = %3 documents/s\n")
               .arg(selected)
               .arg(selectNs / 1e6, 0, 'f', 1)
               .arg(Bench::perSecond(selected / kChanges, selectNs), 0, 'f', 0);
    out << QString("checking report, type 3:          %1 documents in %2 ms = %3 documents/s\n")
               .arg(answered)
               .arg(reportNs / 1e6, 0, 'f', 1)
               .arg(Bench::perSecond(answered, reportNs), 0, 'f', 0);
    out << QString("the same for a user without rights: %1 documents in %2 ms\n")
               .arg(plainAnswered)
               .arg(plainNs / 1e6, 0, 'f', 1);
    return selected == documents * kChanges && answered == documents && plainAnswered == 0 ? 0 : 2;
}
