// Backups as real 7z archives and the restore of one over the program
// directory, with the real 7z program.
#include "backuputils.h"
#include "filesizelimit.h"
#include "logcapture.h"
#include "serversettings.h"
#include "testprogramdir.h"

#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

namespace {

// A fixed local time makes the archive name predictable: 10 March 2026, 12:00:05 gives
// 2026_03_10_12_00_05.7z.
const QDateTime kMoment(QDate(2026, 3, 10), QTime(12, 0, 5));
const QString kArchiveName = QStringLiteral("2026_03_10_12_00_05.7z");

// Creates the missing parent folders and replaces old content. A short write counts as failure, so
// callers can wrap it in QVERIFY.
bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that cannot be opened reads as empty, the same as a file of zero bytes. Tests for which
// the difference matters also check that the file exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below folder, by relative path, with its bytes.
QMap<QString, QByteArray> filesBelow(const QString& folder)
{
    QMap<QString, QByteArray> files;
    // Hidden files count too, so a stray dot file shows up in a comparison. Folders are walked but
    // leave no entry, so an empty folder goes unnoticed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Relative keys let a tree unpacked elsewhere be compared directly with m_storage.
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

// Names below folder that carry the restore's aside suffix.
QStringList asideNames(const QString& folder)
{
    QStringList names;
    // Unlike filesBelow(), this lists folders as well, since a whole folder may be set aside
    // during a restore.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().contains("_tmp_") || it.fileName().startsWith(".restore-"))
            names << it.filePath();
    }
    return names;
}

// Leaves exactly one row holding the label. Because the table is kept and emptied, the call also
// works on an existing database, as makeOldItems() needs.
bool makeDatabase(const QString& path, const QString& label)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    bool ok = false;
    {
        // The inner block destroys db and query before removeDatabase() runs. Qt would otherwise
        // warn that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "maker");
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        // Each step runs only if the ones before it succeeded, so ok ends up true only for a
        // complete database.
        ok = ok && query.exec("CREATE TABLE IF NOT EXISTS t (v TEXT)");
        ok = ok && query.exec("DELETE FROM t");
        query.prepare("INSERT INTO t (v) VALUES (:v)");
        query.bindValue(":v", label);
        ok = ok && query.exec();
        db.close();
    }
    QSqlDatabase::removeDatabase("maker");
    return ok;
}

// Gives an empty string when the file cannot be opened or has no row, which differs from each
// label the tests write.
QString databaseLabel(const QString& path)
{
    QString label;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "reader");
        db.setDatabaseName(path);
        // A read-only open does not create a missing file, so checking a label cannot itself put a
        // database in place.
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (db.open()) {
            QSqlQuery query("SELECT v FROM t", db);
            if (query.next())
                label = query.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("reader");
    return label;
}

// Runs 7z with the password on its standard input; its exit code.
int run7z(const QStringList& arguments, const QByteArray& password, const QString& workingDir = QString())
{
    QProcess process;
    // An empty folder name leaves the child in the test's own current folder. Otherwise relative
    // member names are resolved in workingDir.
    process.setWorkingDirectory(workingDir);
    process.start("7z", arguments);
    if (!process.waitForStarted())
        return -1;
    process.write(password + "\n");
    // Closing the input gives 7z an end of file, so a further question cannot leave it waiting
    // while waitForFinished(-1) waits without a limit.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    // A crash is reported as -1, like a failed start, so it cannot be mistaken for exit code 0.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Empty archives named as made the given numbers of days ago.
QStringList makeArchivesAged(const QString& folder, const QList<int>& ages)
{
    // The age lies in the name alone, as the files themselves are written now. Different ages give
    // different names, so the files do not overwrite each other.
    QStringList names;
    QDir().mkpath(folder);
    for (const int age : ages) {
        const QString name = QDateTime::currentDateTime().addDays(-age).toString("yyyy_MM_dd_hh_mm_ss") + ".7z";
        if (writeFile(folder + "/" + name, QByteArray()))
            names << name;
    }
    // The stamps have a fixed width with the year first, so sorting by name sorts by time. Ages
    // {40, 30, 25} come back oldest first, in the order archivesIn() uses.
    names.sort();
    return names;
}

// Looks at the top level only, so an archive inside a leftover workspace is not counted. A missing
// folder gives an empty list.
QStringList archivesIn(const QString& folder)
{
    return QDir(folder).entryList({"*.7z"}, QDir::Files, QDir::Name);
}

// The names begin with a dot, so QDir::Hidden is needed for them to be listed at all.
QStringList workspacesIn(const QString& folder)
{
    return QDir(folder).entryList({".backup-*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// PATH names only an empty folder while it lives: no 7z is found.
class No7zOnPath
{
public:
    // m_old takes the current PATH in the initializer list, before the body overwrites the
    // variable.
    No7zOnPath()
        : m_old(qgetenv("PATH"))
    {
        qputenv("PATH", m_empty.path().toLocal8Bit());
    }
    ~No7zOnPath() { qputenv("PATH", m_old); }

private:
    // Destroyed after the destructor's body, so PATH has its old value again before this folder is
    // deleted.
    QTemporaryDir m_empty;
    QByteArray m_old;
};

// Lays out items below root: "a/b" a file, "a -> b" a symbolic link a to b.
bool makeLayout(const QString& root, const QStringList& items)
{
    for (const QString& item : items) {
        // "storage -> bases" splits into two parts, link name and target. A plain path gives one
        // part and becomes a file.
        const QStringList link = item.split(" -> ");
        const QString path = root + "/" + link.first();
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The target is stored as written and resolved from the link's own folder, so "storage/db
        // -> ../bases/storage_db" points at bases/storage_db below root. File content names its
        // item, which keeps the files distinct.
        const bool made = link.size() == 2 ? QFile::link(link.last(), path) : writeFile(path, "made by " + item.toUtf8());
        if (!made)
            return false;
    }
    return true;
}

// A connection that puts label into the file's write-ahead log and keeps it
// there (no checkpoint) while it lives, as the running service does between
// checkpoints.
class LogWriter
{
public:
    explicit LogWriter(const QString& path)
    {
        // Qt's connection registry keeps its own copy under this name, so the connection stays
        // open after the local db goes out of scope.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "log_writer");
        db.setDatabaseName(path);
        QSqlQuery query(db);
        // With automatic checkpoints off, commits stay in the -wal file and are not moved into the
        // database file while this connection is open.
        m_ok = db.open() && query.exec("PRAGMA journal_mode = WAL") && query.exec("PRAGMA wal_autocheckpoint = 0");
    }
    ~LogWriter()
    {
        // Passing false fetches the connection without opening it again. Closing the last
        // connection makes SQLite checkpoint and delete the log, so a test that needs the log
        // files must read them first.
        QSqlDatabase::database("log_writer", false).close();
        QSqlDatabase::removeDatabase("log_writer");
    }
    bool write(const QString& label)
    {
        QSqlQuery query(QSqlDatabase::database("log_writer", false));
        query.prepare("UPDATE t SET v = :v");
        query.bindValue(":v", label);
        // Runs as its own transaction, so the label is committed to the log when exec() returns. A
        // failed setup in the constructor makes each write fail too.
        return m_ok && query.exec();
    }

private:
    bool m_ok = false;
};

} // namespace

// Qt Test calls init() before each test function and before each data row, so every case starts
// with a fresh program directory, the same storage files and a database labelled "backed up". A
// function ending in _data supplies the rows for the function of the same name.
class tst_BackupUtils : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void archiveHoldsStorageAndDatabase();
    void secondBackupInTheSameSecondGetsTheNextStamp();
    void failedBackupLeavesNoArchive_data();
    void failedBackupLeavesNoArchive();
    void failedBackupKeepsTheOldArchives_data();
    void failedBackupKeepsTheOldArchives();
    void backupPrunesOnlyWhatItOutdates_data();
    void backupPrunesOnlyWhatItOutdates();
    void backupClearsLeftoverWorkspaces();
    void restore_data();
    void restore();
    void restoreRefusesLinksAndStrangers_data();
    void restoreRefusesLinksAndStrangers();
    void restoreLeavesOtherCaseAlone();
    void snapshotHoldsCommitsStillInTheLog();
    void restoreDropsTheOldWriteAheadLog_data();
    void restoreDropsTheOldWriteAheadLog();

private:
    // The same folder that init() sets as the backup path. One test later points the setting
    // elsewhere, and this still names the original folder.
    QString archives() const { return m_dir->filePath("archives"); }
    void makeOldItems();

    // Held by pointer so that init() can destroy the old directory before it constructs the next
    // one.
    std::unique_ptr<TestProgramDir> m_dir;
    // What storage held when the backup was made, by path relative to storage. It is the expected
    // result after unpacking or restoring.
    QMap<QString, QByteArray> m_storage;
};

void tst_BackupUtils::init()
{
    // The old one first: it makes its start folder current again.
    m_dir.reset();
    m_dir = std::make_unique<TestProgramDir>();
    QString folder = archives();
    QVERIFY(ServerSettings::setBackupPath(folder));
    // Covers text, nested folders, a larger file and a part file under temp, all of which a backup
    // must carry. The random number makes big.bin differ from run to run.
    m_storage = {{"1/doc.txt", "первая версия"},
                 {"1/2/big.bin", QByteArray(300000, '\x5a') + QByteArray::number(QRandomGenerator::global()->generate())},
                 {"temp/upload.part", "half"}};
    for (auto it = m_storage.cbegin(); it != m_storage.cend(); ++it)
        QVERIFY(writeFile(m_dir->filePath("storage/" + it.key()), it.value()));
    QVERIFY(makeDatabase(m_dir->filePath("bases/storage_db"), "backed up"));
}

// The old items a restore is to replace.
void tst_BackupUtils::makeOldItems()
{
    // Clearing storage first means that none of the backed-up files remain, so a successful
    // restore has to bring each one back from the archive and also remove old.txt and
    // temp/old.part.
    BackupUtils::removeDir(m_dir->filePath("storage"));
    QVERIFY(writeFile(m_dir->filePath("storage/old.txt"), "old"));
    QVERIFY(writeFile(m_dir->filePath("storage/temp/old.part"), "old part"));
    // The label "old" against "backed up" tells which database is in place after a restore.
    QVERIFY(makeDatabase(m_dir->filePath("bases/storage_db"), "old"));
}

void tst_BackupUtils::archiveHoldsStorageAndDatabase()
{
    const QStringList arguments = BackupUtils::archiveArguments("/a.7z", "/storage");
    // Command lines can be seen by other processes, so the password must not be among the
    // arguments.
    QVERIFY(!arguments.join(' ').contains(ServerSettings::getBackupArchivePassword()));

    QVERIFY(BackupUtils().backup(kMoment));
    const QString archive = archives() + "/" + kArchiveName;
    QVERIFY(QFileInfo(archive).isFile());
    // Hidden entries are included, so a workspace left behind by a successful backup would fail
    // this check.
    QCOMPARE(QDir(archives()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{kArchiveName});

    // Without the password not even the names can be read.
    QVERIFY(run7z({"l", archive}, "wrong") != 0);
    QVERIFY(run7z({"x", "-o" + m_dir->filePath("wrong"), archive, "-y"}, "wrong") != 0);
    QVERIFY(filesBelow(m_dir->filePath("wrong")).isEmpty());

    const QString out = m_dir->filePath("out");
    QCOMPARE(run7z({"x", "-o" + out, archive, "-y"}, ServerSettings::getBackupArchivePassword().toUtf8()), 0);
    QCOMPARE(filesBelow(out + "/storage"), m_storage);
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{"bases", "storage"}));
    // The snapshot must stand alone, with no -wal or -shm file packed beside it.
    QCOMPARE(QDir(out + "/bases").entryList(QDir::Files), QStringList{"storage_db"});
    QCOMPARE(databaseLabel(out + "/bases/storage_db"), QString("backed up"));
}

void tst_BackupUtils::secondBackupInTheSameSecondGetsTheNextStamp()
{
    QVERIFY(BackupUtils().backup(kMoment));
    // The stamp 12_00_05 is taken by the first archive, so the second moves on to 12_00_06 and
    // does not replace it.
    QVERIFY(BackupUtils().backup(kMoment));
    QCOMPARE(QDir(archives()).entryList(QDir::Files, QDir::Name),
             (QStringList{kArchiveName, "2026_03_10_12_00_06.7z"}));
}

void tst_BackupUtils::failedBackupLeavesNoArchive_data()
{
    // A path relative to the program directory, naming the folder or file that is taken away
    // before the backup.
    QTest::addColumn<QString>("missing");
    QTest::newRow("no storage folder") << "storage";
    QTest::newRow("no database") << "bases/storage_db";
}

void tst_BackupUtils::failedBackupLeavesNoArchive()
{
    QFETCH(QString, missing);
    const QString path = m_dir->filePath(missing);
    if (QFileInfo(path).isDir())
        BackupUtils::removeDir(path);
    else
        QVERIFY(QFile::remove(path));
    // Starts after the setup, so only lines from the backup itself are judged.
    LogCapture log;
    QVERIFY(!BackupUtils().backup(kMoment));
    QVERIFY(!log.errors().isEmpty());
    QCOMPARE(log.lines().filter("backup finished successfull").size(), 0);
    // Neither a partial archive nor a hidden workspace may remain.
    QCOMPARE(QDir(archives()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void tst_BackupUtils::failedBackupKeepsTheOldArchives_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("no 7z") << "no 7z";
    QTest::newRow("full disk") << "full disk";
    QTest::newRow("backup folder is a file") << "folder is a file";
}

// The daily job and "backup now" alike: old archives go only once a new one
// is whole, so a failing backup leaves them all.
void tst_BackupUtils::failedBackupKeepsTheOldArchives()
{
    QFETCH(QString, failure);
    // With 20 days to keep, archives of 40, 30 and 25 days are all outdated. Pruning before the
    // new archive is complete would therefore delete them all and be noticed.
    QVERIFY(ServerSettings::setDayCountForStoring(20));
    const QStringList old = makeArchivesAged(archives(), {40, 30, 25});
    QCOMPARE(old.size(), 3);
    // Both limits are held by pointer because at most one applies in a row, and each must be
    // lifted before the checks.
    std::unique_ptr<No7zOnPath> no7z;
    std::unique_ptr<FileSizeLimit> fullDisk;
    if (failure == "no 7z") {
        no7z = std::make_unique<No7zOnPath>();
    } else if (failure == "full disk") {
        // Random bytes do not shrink: the archive cannot fit.
        QByteArray noise(256 * 1024, Qt::Uninitialized);
        // fillRange() counts 32-bit values, so 262144 bytes are 65536 of them.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        QVERIFY(writeFile(m_dir->filePath("storage/noise.bin"), noise));
        // Set only after the noise is written, because 256 KiB of noise would itself exceed the 64
        // KiB limit.
        fullDisk = std::make_unique<FileSizeLimit>(64 * 1024);
    } else {
        QString blocked = archives() + "/blocked";
        QVERIFY(writeFile(blocked, "a file"));
        // The backup path now names a regular file, so no archive can be created below it.
        QVERIFY(ServerSettings::setBackupPath(blocked));
    }

    LogCapture log;
    const bool made = Utils::runBackup();
    // Lifted before the checks, so that these run with the usual file limit and PATH.
    fullDisk.reset();
    no7z.reset();

    QVERIFY(!made);
    QVERIFY(!log.errors().isEmpty());
    // Looks in the original folder in every row. The file "blocked" lies there too, but does not
    // match *.7z.
    QCOMPARE(archivesIn(archives()), old);
    QCOMPARE(workspacesIn(archives()), QStringList());
}

void tst_BackupUtils::backupPrunesOnlyWhatItOutdates_data()
{
    QTest::addColumn<int>("days");
    QTest::addColumn<bool>("youngKept"); // the archive of 5 days ago
    QTest::newRow("20 days") << 20 << true;
    QTest::newRow("0 keeps only today's") << 0 << false;
    // For -1 the default must lie between the two ages: it has to keep the archive of 5 days and
    // drop the one of 25.
    QTest::newRow("-1 takes the default") << -1 << true;
}

void tst_BackupUtils::backupPrunesOnlyWhatItOutdates()
{
    QFETCH(int, days);
    QFETCH(bool, youngKept);
    QVERIFY(ServerSettings::setDayCountForStoring(days));
    // Made separately from the outdated ones because its name is needed for the check below.
    const QStringList young = makeArchivesAged(archives(), {5});
    makeArchivesAged(archives(), {40, 30, 25});
    // Names carry whole seconds. A backup at 12:00:05.800 is named 12_00_05, which would seem to
    // lie before the start without this second of slack.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    QVERIFY(Utils::runBackup());

    const QStringList left = archivesIn(archives());
    // The new archive is left in each row, with the one of 5 days beside it when the setting keeps
    // it.
    QCOMPARE(left.size(), youngKept ? 2 : 1);
    if (youngKept)
        QCOMPARE(left.first(), young.first());
    // The last name is the newest, and baseName() cuts it at the first dot, leaving just the stamp
    // to parse.
    const QDateTime made = QDateTime::fromString(QFileInfo(left.last()).baseName(), "yyyy_MM_dd_hh_mm_ss");
    QVERIFY2(made >= before && made <= QDateTime::currentDateTime().addSecs(120), qPrintable(left.last()));
}

// A backup killed mid-run leaves its workspace; the next one clears it.
void tst_BackupUtils::backupClearsLeftoverWorkspaces()
{
    // Two workspaces with different endings, one also holding a snapshot, show that clearing
    // covers several of them and their subfolders.
    QVERIFY(writeFile(archives() + "/.backup-Ab12Cd/archive.7z", "partial"));
    QVERIFY(writeFile(archives() + "/.backup-Ab12Cd/bases/storage_db", "snapshot"));
    QVERIFY(writeFile(archives() + "/.backup-Xy34Zw/archive.7z", "partial"));
    QVERIFY(BackupUtils().backup(kMoment));
    QCOMPARE(QDir(archives()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{kArchiveName});
}

void tst_BackupUtils::restore_data()
{
    QTest::addColumn<QString>("archive"); // good, damaged, password, no database
    QTest::addColumn<bool>("oldItems");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<QString>("failure"); // how restoreFailure() begins
    // Only the beginning is fixed, as what follows is text reported by 7z. The test therefore
    // compares with startsWith().
    const QString unreadable = QStringLiteral("7z сообщает: ");
    QTest::newRow("good over old items") << "good" << true << true << QString();
    QTest::newRow("good with nothing in place") << "good" << false << true << QString();
    QTest::newRow("damaged") << "damaged" << true << false << unreadable;
    QTest::newRow("damaged, nothing in place") << "damaged" << false << false << unreadable;
    QTest::newRow("wrong password") << "password" << true << false
                                    << "архив не открывается паролем резервных копий (настройка "
                                       "backup_archive_password): неверный пароль";
    QTest::newRow("archive without the database") << "no database" << true << false
                                                  << "в архиве нет папки storage или файла bases/storage_db";
}

void tst_BackupUtils::restore()
{
    QFETCH(QString, archive);
    QFETCH(bool, oldItems);
    QFETCH(bool, restored);
    QFETCH(QString, failure);
    QString path = archives() + "/" + kArchiveName;
    if (archive == "no database") {
        QVERIFY(QDir().mkpath(archives()));
        // Built with 7z directly, because backup() fails without a database. A bare -p makes 7z
        // ask for the password, which run7z() supplies on standard input.
        QCOMPARE(run7z({"a", "-t7z", "-p", path, m_dir->filePath("storage")},
                       ServerSettings::getBackupArchivePassword().toUtf8()),
                 0);
    } else {
        QVERIFY(BackupUtils().backup(kMoment));
    }
    if (archive == "damaged") {
        QByteArray bytes = readFile(path);
        // A 7z file keeps its list of members at the end, so the first half alone cannot be
        // opened.
        QVERIFY(writeFile(path, bytes.left(bytes.size() / 2)));
    }
    if (archive == "password")
        QVERIFY(ServerSettings::setBackupArchivePassword("another"));

    if (oldItems) {
        // Must follow the backup, which had to pack the items from init() and not these.
        makeOldItems();
    } else {
        BackupUtils::removeDir(m_dir->filePath("storage"));
        QVERIFY(QFile::remove(m_dir->filePath("bases/storage_db")));
    }
    // Taken right before the restore. When nothing is in place, both values are simply empty.
    const QMap<QString, QByteArray> oldStorage = filesBelow(m_dir->filePath("storage"));
    const QByteArray oldDb = readFile(m_dir->filePath("bases/storage_db"));

    BackupUtils utils;
    QCOMPARE(utils.restore(path, kMoment.addSecs(60)), restored);
    QVERIFY2(failure.isEmpty() ? utils.restoreFailure().isEmpty() : utils.restoreFailure().startsWith(failure),
             qPrintable(utils.restoreFailure()));

    if (restored) {
        // Comparing the whole map also proves that the old files are gone, not just that the
        // archived ones are back.
        QCOMPARE(filesBelow(m_dir->filePath("storage")), m_storage);
        QCOMPARE(databaseLabel(m_dir->filePath("bases/storage_db")), QString("backed up"));
    } else {
        QCOMPARE(filesBelow(m_dir->filePath("storage")), oldStorage);
        QCOMPARE(readFile(m_dir->filePath("bases/storage_db")), oldDb);
        // An absent item and an empty one read alike in the two checks above, so existence is
        // compared separately.
        QCOMPARE(QFileInfo::exists(m_dir->filePath("storage")), oldItems);
        QCOMPARE(QFileInfo::exists(m_dir->filePath("bases/storage_db")), oldItems);
    }
    // Holds for success and failure alike: nothing that was set aside may stay behind.
    QCOMPARE(asideNames(m_dir->path()), QStringList());
}

void tst_BackupUtils::restoreRefusesLinksAndStrangers_data()
{
    // What lies in the folder the archive is made in, what goes into it, and
    // whether the members keep their paths as given ("../" included).
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<bool>("pathsAsGiven");
    QTest::addColumn<QString>("refused"); // what the administrator is told
    // The two members an acceptable archive needs. Most rows add a single forbidden item, so the
    // refusal can be traced to that item.
    const QStringList good{"storage/doc.txt", "bases/storage_db"};
    const QString outside = QStringLiteral("архив отклонён: «%1» лежит вне storage и bases/storage_db");
    QTest::newRow("storage is a link to bases")
        << QStringList{"bases/storage_db", "storage -> bases"} << QStringList{"storage", "bases/storage_db"} << false
        << "архив отклонён: «storage» — ссылка";
    QTest::newRow("a link below storage")
        << (good + QStringList{"storage/db -> ../bases/storage_db"}) << QStringList{"storage", "bases/storage_db"}
        << false << "архив отклонён: «storage/db» — ссылка";
    QTest::newRow("a member going up")
        << (good + QStringList{"../evil.txt"}) << QStringList{"storage", "bases/storage_db", "../evil.txt"} << true
        << outside.arg("../evil.txt");
    // The folder "log" is packed as a member of its own, so the message names it and not
    // log/evil.txt.
    QTest::newRow("a member beside storage")
        << (good + QStringList{"log/evil.txt"}) << QStringList{"storage", "bases/storage_db", "log"} << false
        << outside.arg("log");
    // Packing the whole folder bases brings wealth_db in beside the permitted storage_db.
    QTest::newRow("another database") << (good + QStringList{"bases/wealth_db"})
                                      << QStringList{"storage", "bases"} << false << outside.arg("bases/wealth_db");
}

// A hostile archive is refused whole before anything is unpacked: the old
// items stay as they were and nothing new lies anywhere.
void tst_BackupUtils::restoreRefusesLinksAndStrangers()
{
    QFETCH(QStringList, layout);
    QFETCH(QStringList, members);
    QFETCH(bool, pathsAsGiven);
    QFETCH(QString, refused);
    // Two levels deep, so "../evil.txt" is created at hostile/evil.txt, still inside the test's
    // program directory.
    const QString made = m_dir->filePath("hostile/made");
    QVERIFY(makeLayout(made, layout));
    const QString archive = archives() + "/" + kArchiveName;
    QVERIFY(QDir().mkpath(archives()));
    // -snl stores symbolic links as links. Without it 7z would pack what they point to, and there
    // would be no link to refuse.
    QStringList arguments{"a", "-t7z", "-mhe=on", "-snl", "-p", archive};
    if (pathsAsGiven)
        arguments << "-spf";
    // Runs inside the layout folder, so the members are stored by their relative names.
    QCOMPARE(run7z(arguments + members, ServerSettings::getBackupArchivePassword().toUtf8(), made), 0);

    makeOldItems();
    const QMap<QString, QByteArray> oldStorage = filesBelow(m_dir->filePath("storage"));
    const QMap<QString, QByteArray> oldBases = filesBelow(m_dir->filePath("bases"));
    // Taken after the hostile folder and the old items exist, so any later difference at the top
    // level comes from the restore.
    const QStringList oldTop = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    LogCapture log;
    BackupUtils utils;
    QVERIFY(!utils.restore(archive, kMoment.addSecs(60)));
    QVERIFY2(log.errorCount("is refused") > 0, qPrintable(log.errors().join('\n')));
    QCOMPARE(utils.restoreFailure(), refused);

    // A link in place of storage could be followed by filesBelow() and still show plausible
    // content, so this is asked of the path itself.
    QVERIFY(!QFileInfo(m_dir->filePath("storage")).isSymLink());
    QCOMPARE(filesBelow(m_dir->filePath("storage")), oldStorage);
    QCOMPARE(filesBelow(m_dir->filePath("bases")), oldBases);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), oldTop);
    QCOMPARE(asideNames(m_dir->path()), QStringList());
}

void tst_BackupUtils::restoreLeavesOtherCaseAlone()
{
    QVERIFY(BackupUtils().backup(kMoment));
    // Written after the backup, so neither file is in the archive. On a case-sensitive file system
    // they are different items from storage and storage_db.
    QVERIFY(writeFile(m_dir->filePath("Storage/keep.txt"), "keep"));
    QVERIFY(writeFile(m_dir->filePath("bases/Storage_db"), "keep db"));
    QVERIFY(BackupUtils().restore(archives() + "/" + kArchiveName, kMoment));
    QCOMPARE(filesBelow(m_dir->filePath("Storage")), (QMap<QString, QByteArray>{{"keep.txt", "keep"}}));
    QCOMPARE(readFile(m_dir->filePath("bases/Storage_db")), QByteArray("keep db"));
    QCOMPARE(filesBelow(m_dir->filePath("storage")), m_storage);
}

void tst_BackupUtils::snapshotHoldsCommitsStillInTheLog()
{
    const QString db = m_dir->filePath("bases/storage_db");
    // Stays open until the test ends, so the backup runs while another connection holds the log.
    LogWriter writer(db);
    QVERIFY(writer.write("in the log"));
    // Shows that the commit really is in the log, without which the rest would prove nothing.
    QVERIFY(QFileInfo(db + "-wal").size() > 0);
    QCOMPARE(databaseLabel(db), QString("in the log"));

    QVERIFY(BackupUtils().backup(kMoment));
    const QString out = m_dir->filePath("out");
    QCOMPARE(run7z({"x", "-o" + out, archives() + "/" + kArchiveName, "-y"},
                   ServerSettings::getBackupArchivePassword().toUtf8()),
             0);
    // With no log in the archive, the label read next must come from the snapshot file itself.
    QCOMPARE(QDir(out + "/bases").entryList(QDir::Files), QStringList{"storage_db"});
    QCOMPARE(databaseLabel(out + "/bases/storage_db"), QString("in the log"));
}

void tst_BackupUtils::restoreDropsTheOldWriteAheadLog_data()
{
    QTest::addColumn<bool>("damaged");
    QTest::newRow("good archive") << false;
    QTest::newRow("damaged archive") << true;
}

void tst_BackupUtils::restoreDropsTheOldWriteAheadLog()
{
    QFETCH(bool, damaged);
    QVERIFY(BackupUtils().backup(kMoment));
    const QString archive = archives() + "/" + kArchiveName;
    if (damaged) {
        const QByteArray bytes = readFile(archive);
        QVERIFY(writeFile(archive, bytes.left(bytes.size() / 2)));
    }
    // The old file with a commit of its own still in its log, as a service
    // that was killed leaves it.
    const QString db = m_dir->filePath("bases/storage_db");
    QMap<QString, QByteArray> oldLog;
    {
        LogWriter writer(db);
        QVERIFY(writer.write("old in the log"));
        // Read while the writer is alive, since closing it removes the log. The files are written
        // back once the block has ended.
        for (const QString& ending : {"-wal", "-shm"})
            oldLog.insert(ending, readFile(db + ending));
    }
    for (auto it = oldLog.cbegin(); it != oldLog.cend(); ++it)
        QVERIFY(writeFile(db + it.key(), it.value()));
    // Read after the writer has closed, because its final checkpoint changes the database file.
    const QByteArray oldDb = readFile(db);

    QCOMPARE(BackupUtils().restore(archive, kMoment.addSecs(60)), !damaged);

    if (damaged) {
        // Bytes are compared before databaseLabel() opens the database, as SQLite may touch the
        // files beside it.
        QCOMPARE(readFile(db), oldDb);
        for (auto it = oldLog.cbegin(); it != oldLog.cend(); ++it)
            QCOMPARE(readFile(db + it.key()), it.value());
        QCOMPARE(databaseLabel(db), QString("old in the log"));
    } else {
        // A log of the old database must not lie beside the restored one, where SQLite could try
        // to apply it. This is checked before the label is read, since opening a WAL database may
        // create these files.
        QVERIFY(!QFileInfo::exists(db + "-wal"));
        QVERIFY(!QFileInfo::exists(db + "-shm"));
        QCOMPARE(databaseLabel(db), QString("backed up"));
    }
    QCOMPARE(asideNames(m_dir->path()), QStringList());
}

QTEST_GUILESS_MAIN(tst_BackupUtils)
#include "tst_backuputils.moc"
