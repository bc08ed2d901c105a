// The daily backup timer, planned on an injected clock, and the pruning of
// old archives by the names they are stamped with.
#include "backuptimer.h"
#include "backuputils.h"
#include "logcapture.h"
#include "serversettings.h"
#include "testprogramdir.h"

#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

const QDateTime kNoon(QDate(2026, 3, 10), QTime(12, 0));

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

private:
    std::unique_ptr<TestProgramDir> m_dir;
};

void tst_BackupTimer::init()
{
    m_dir = std::make_unique<TestProgramDir>();
}

void tst_BackupTimer::arming_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<int>("interval"); // -1: stopped
    QTest::newRow("later today") << true << QTime(15, 30) << (3 * 3600 + 1800) * 1000;
    QTest::newRow("earlier: tomorrow") << true << QTime(3, 15) << (15 * 3600 + 900) * 1000;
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
    auto jobs = std::make_shared<std::atomic_int>(0);
    BackupTimer timer;
    timer.setClock([] { return kNoon; });
    timer.setJob([jobs] { ++*jobs; });
    timer.init();
    timer.slotTimeout();
    QVERIFY(timer.isActive());
    QCOMPARE(timer.interval(), BackupTimer::kDayMs);
    timer.slotTimeout();
    QCOMPARE(timer.interval(), BackupTimer::kDayMs);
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
    QTest::newRow("0 days: today's kept") << 0 << archives << QStringList{"2026_03_10_08_00_00.7z"};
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

QTEST_GUILESS_MAIN(tst_BackupTimer)
#include "tst_backuptimer.moc"
