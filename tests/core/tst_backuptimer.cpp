// The daily backup timer, planned on an injected clock, and the pruning of
// old archives by the names they are stamped with.
#include "backuptimer.h"
#include "backuputils.h"
#include "logcapture.h"
#include "serverports.h"
#include "serversettings.h"
#include "testprogramdir.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThreadPool>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

#include <atomic>
#include <memory>

namespace {

// Every expected interval and cutoff below is worked out from this one moment, so moving it means
// recomputing the test rows.
const QDateTime kNoon(QDate(2026, 3, 10), QTime(12, 0));

// A 7z in place of the real one, first on the PATH: it writes a part of
// the archive, records its process id and takes seconds to end.
class Fake7z
{
public:
    explicit Fake7z(const QString& seconds)
        : m_oldPath(qgetenv("PATH"))
    {
        const QString script = m_dir.filePath("7z");
        QFile file(script);
        // A failure here does not throw. It stays in m_ok, which a test has to check through
        // isReady() before relying on the fake.
        m_ok = m_dir.isValid() && file.open(QIODevice::WriteOnly);
        // The sixth argument is taken as the archive path, so the command line that starts 7z has
        // to keep it there. The part is written before the process id, so a readable id means the
        // part is already on disk. With exec, sleep replaces the shell under the same id, so
        // ending that process leaves no child sleeping on.
        file.write(QStringLiteral("#!/bin/sh\n"
                                  "printf partial > \"$6\"\n"
                                  "echo $$ > \"%1\"\n"
                                  "exec sleep %2\n")
                       .arg(pidFile(), seconds)
                       .toUtf8());
        // Closing flushes the script and drops the write handle; Linux refuses to run a file that
        // is still open for writing.
        file.close();
        m_ok = m_ok && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The old PATH stays behind the new folder because the script itself still needs to find
        // sleep.
        qputenv("PATH", m_dir.path().toUtf8() + ':' + m_oldPath);
    }
    ~Fake7z() { qputenv("PATH", m_oldPath); }

    bool isReady() const { return m_ok; }
    QString pidFile() const { return m_dir.filePath("pid"); }
    // Gives 0 while the file is missing or still empty, so a caller can poll until the value is
    // positive.
    qint64 pid() const
    {
        QFile file(pidFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
    bool m_ok = false;
};

bool makeStorage(const QString& programDir)
{
    if (!QDir().mkpath(programDir + "/storage/1") || !QDir().mkpath(programDir + "/bases"))
        return false;
    bool ok = false;
    {
        // The inner block ends the handle's life before removeDatabase(), which otherwise warns
        // that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "storage_maker");
        db.setDatabaseName(programDir + "/bases/storage_db");
        // Creating a table makes SQLite write real content; merely opening a new database can
        // leave an empty file.
        ok = db.open() && QSqlQuery(db).exec("CREATE TABLE t (v TEXT)");
        db.close();
    }
    QSqlDatabase::removeDatabase("storage_maker");
    return ok;
}

} // namespace

class tst_BackupTimer : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void arming_data();
    void arming();
    void initStopsWhenSwitchedOff();
    void firstShotThenDaily();
    void pruning_data();
    void pruning();
    void pruningWithoutFolder();
    void stopWaitsForABackupAtMostItsTime_data();
    void stopWaitsForABackupAtMostItsTime();

private:
    // Replaced before each test function and each data row, so no row sees the folder of the one
    // before.
    std::unique_ptr<TestProgramDir> m_dir;
};

void tst_BackupTimer::init()
{
    // The old one first: it makes its start folder current again.
    m_dir.reset();
    m_dir = std::make_unique<TestProgramDir>();
}

void tst_BackupTimer::arming_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<int>("interval"); // -1: stopped
    QTest::newRow("later today") << true << QTime(15, 30) << (3 * 3600 + 1800) * 1000;
    QTest::newRow("earlier: tomorrow") << true << QTime(3, 15) << (15 * 3600 + 900) * 1000;
    // A time equal to now counts as past: the wait is a full day, not 0 ms.
    QTest::newRow("this very time: tomorrow") << true << QTime(12, 0) << BackupTimer::kDayMs;
    QTest::newRow("switched off") << false << QTime(15, 30) << -1;
    QTest::newRow("no time set") << true << QTime() << -1;
}

void tst_BackupTimer::arming()
{
    QFETCH(bool, on);
    QFETCH(QTime, time);
    QFETCH(int, interval);
    QVERIFY(ServerSettings::setUseBackupTime(on));
    QVERIFY(ServerSettings::setBackupTime(time));
    BackupTimer timer;
    timer.setClock([] { return kNoon; });
    timer.init();
    QCOMPARE(timer.isActive(), interval != -1);
    if (interval != -1)
        QCOMPARE(timer.interval(), interval);
}

void tst_BackupTimer::initStopsWhenSwitchedOff()
{
    QVERIFY(ServerSettings::setUseBackupTime(true));
    QVERIFY(ServerSettings::setBackupTime(QTime(15, 30)));
    BackupTimer timer;
    timer.setClock([] { return kNoon; });
    timer.init();
    QVERIFY(timer.isActive());
    QVERIFY(ServerSettings::setUseBackupTime(false));
    timer.init();
    QVERIFY(!timer.isActive());
}

// Each firing starts one job; after the first the timer fires daily.
void tst_BackupTimer::firstShotThenDaily()
{
    QVERIFY(ServerSettings::setUseBackupTime(true));
    QVERIFY(ServerSettings::setBackupTime(QTime(15, 30)));
    // Shared and atomic because the jobs run on pool threads: two may overlap, and one may outlive
    // this function if a check returns early.
    auto jobs = std::make_shared<std::atomic_int>(0);
    BackupTimer timer;
    timer.setClock([] { return kNoon; });
    timer.setJob([jobs](const std::atomic_bool&) { ++*jobs; });
    timer.init();
    // The slot is called directly, so the test need not wait the planned 3.5 hours.
    timer.slotTimeout();
    QVERIFY(timer.isActive());
    QCOMPARE(timer.interval(), BackupTimer::kDayMs);
    timer.slotTimeout();
    QCOMPARE(timer.interval(), BackupTimer::kDayMs);
    // The count is settled once the pool has drained; reading it earlier would race with the jobs.
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(jobs->load(), 2);
    // A new init plans the first shot again.
    timer.init();
    QCOMPARE(timer.interval(), (3 * 3600 + 1800) * 1000);
}

void tst_BackupTimer::pruning_data()
{
    QTest::addColumn<int>("days");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("kept");
    const QStringList archives{"2026_03_01_10_00_00.7z", "2026_03_08_23_59_59.7z", "2026_03_09_00_00_01.7z",
                               "2026_03_10_08_00_00.7z"};
    QTest::newRow("0 days: today's only") << 0 << archives << QStringList(archives.mid(3));
    QTest::newRow("-1 days: the default 20") << -1 << archives << archives;
    // Days are counted by calendar date, not by 24 hours: at noon on 10 March the archive of 9
    // March 00:00:01 is almost 36 hours old and still stays, while that of 8 March 23:59:59 goes.
    QTest::newRow("1 day") << 1 << archives << QStringList(archives.mid(2));
    // A name that is no stamp is someone else's: kept, and the walk goes on.
    QTest::newRow("passes over a name that is no stamp")
        << 2 << QStringList{"2026_03_01_10_00_00.7z", "2026_03_05_copy.7z", "2026_03_06_00_00_00.7z"}
        << QStringList{"2026_03_05_copy.7z"};
    QTest::newRow("all old") << 1 << QStringList(archives.mid(0, 2)) << QStringList();
    QTest::newRow("not stamped: untouched") << 0 << QStringList{"backup.7z", "notes.txt"}
                                            << QStringList{"backup.7z", "notes.txt"};
}

void tst_BackupTimer::pruning()
{
    QFETCH(int, days);
    QFETCH(QStringList, files);
    QFETCH(QStringList, kept);
    QString folder = m_dir->filePath("archives");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(ServerSettings::setBackupPath(folder));
    QVERIFY(ServerSettings::setDayCountForStoring(days));
    for (const QString& name : files) {
        // The files are empty and all created just now, so their age can come from the name alone.
        QFile file(folder + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    BackupUtils().removeOldBackups(kNoon);
    QStringList left = QDir(folder).entryList(QDir::Files, QDir::Name);
    kept.sort();
    QCOMPARE(left, kept);
}

void tst_BackupTimer::pruningWithoutFolder()
{
    QString folder = m_dir->filePath("missing");
    QVERIFY(ServerSettings::setBackupPath(folder));
    LogCapture log;
    BackupUtils().removeOldBackups(kNoon);
    QCOMPARE(log.errorCount("!backupDir.exists()"), 1);
}

void tst_BackupTimer::stopWaitsForABackupAtMostItsTime_data()
{
    QTest::addColumn<QString>("sevenZipSeconds");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<bool>("stopped");
    // The fractional 0.3 needs a sleep that accepts fractions, as the GNU one does.
    QTest::newRow("7z ends within the wait") << "0.3" << 20000 << false;
    QTest::newRow("7z outlasts the wait") << "30" << 300 << true;
}

void tst_BackupTimer::stopWaitsForABackupAtMostItsTime()
{
    QFETCH(QString, sevenZipSeconds);
    QFETCH(int, waitMs);
    QFETCH(bool, stopped);
    Fake7z sevenZip(sevenZipSeconds);
    QVERIFY(sevenZip.isReady());
    QVERIFY(makeStorage(m_dir->path()));
    // Unlike in the pruning test, the folder is not created here; the backup has to do that.
    QString folder = m_dir->filePath("archives");
    QVERIFY(ServerSettings::setBackupPath(folder));
    writeServerSetting("backup_stop_wait_ms", waitMs);
    LogCapture log;

    BackupTimer timer;
    // No job is set, so the timer runs its own backup, which finds the fake 7z through PATH.
    timer.slotTimeout();
    // Stopping before 7z has started would not test the wait, so the process id is awaited first.
    QTRY_VERIFY_WITH_TIMEOUT(sevenZip.pid() > 0, 10000);
    QElapsedTimer clock;
    clock.start();
    timer.stop();
    const qint64 stopMs = clock.elapsed();

    QCOMPARE(log.errorCount("stopped by the service stop"), stopped ? 1 : 0);
    if (stopped) {
        // For a wait of 300 ms this accepts 250 to 5299 ms: a little slack for timer precision
        // below, and far less than the 30 seconds of the fake above.
        QVERIFY2(stopMs >= waitMs - 50 && stopMs < waitMs + 5000, qPrintable(QString::number(stopMs)));
        // Signal 0 sends nothing and just looks the process up; -1 shows it is gone and also
        // reaped, since a zombie would still be found.
        QCOMPARE(::kill(pid_t(sevenZip.pid()), 0), -1);
        // Hidden entries are listed too, so a partial archive left under a dot name would also
        // fail the test.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    } else {
        // The stop waited for the archive to be placed.
        QCOMPARE(QDir(folder).entryList({"*.7z"}, QDir::Files).size(), 1);
    }
}

// The guiless main gives the timers and QTRY a core application without needing a display.
QTEST_GUILESS_MAIN(tst_BackupTimer)
#include "tst_backuptimer.moc"
