#include "backuputils.h"

#include "logging.h"
#include "sqliteconnection.h"
#include "serversettings.h"
#include "zimpath.h"

#include <QAtomicInteger>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QList>
#include <QLockFile>
#include <QMetaEnum>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

const QString kStampFormat = QStringLiteral("yyyy_MM_dd_hh_mm_ss");
const QString kDbInArchive = QStringLiteral("bases/storage_db");
const QString kStorageName = QStringLiteral("storage");
// How many later seconds a backup tries when its own stamp is taken.
const int kStampTries = 120;

QString errorName(QProcess::ProcessError error)
{
    return QString::fromLatin1(QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(error));
}

QString storageDirPath()
{
    return QDir(zimPath::getPath(zimPath::StorageDir)).absolutePath();
}

QString storageDbPath()
{
    return QFileInfo(zimPath::getPath(zimPath::StorageDb)).absoluteFilePath();
}

// How often a running 7z looks whether the service asked the backup to stop.
const int kStopCheckMs = 100;

// 7z's own words for an archive that the password does not open.
const char* const kWrongPasswordMark = "Wrong password";

// Runs 7z to its end with the archive password on its standard input, or
// until stop is set: then 7z is killed and false returned. Its standard
// output goes to output when given; why it failed, for the administrator,
// to failure when given.
bool run7z(const QStringList& arguments, const QString& workingDir, const std::atomic_bool* stop,
           QByteArray* output = nullptr, QString* failure = nullptr)
{
    QString ignored;
    if (!failure)
        failure = &ignored;
    QProcess process;
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    // Progress output is of no use and would only fill memory.
    if (!output)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("7z"), arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(BackupUtils::kStartWaitMs)) {
        LOG_ERR << "7z process error:" << errorName(process.error());
        *failure = QStringLiteral("не удалось запустить программу 7z (%1)").arg(errorName(process.error()));
        return false;
    }
    process.write(ServerSettings::getBackupArchivePassword().toUtf8() + '\n');
    process.closeWriteChannel();
    // The wait runs on a worker thread, in slices: the stop request is a
    // flag set by another thread, and 7z may run for hours.
    while (!process.waitForFinished(stop ? kStopCheckMs : -1)) {
        if (process.state() == QProcess::NotRunning) {
            LOG_ERR << "7z process error:" << errorName(process.error());
            *failure = QStringLiteral("программа 7z прервалась (%1)").arg(errorName(process.error()));
            return false;
        }
        if (stop && stop->load()) {
            process.kill();
            process.waitForFinished(-1);
            return false;
        }
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(process.readAllStandardError()).simplified();
        LOG_ERR << "7z failed with exit code" << process.exitCode() << said;
        if (said.contains(QLatin1String(kWrongPasswordMark)))
            *failure = QStringLiteral("архив не открывается паролем резервных копий (настройка "
                                      "backup_archive_password): неверный пароль");
        else if (process.exitStatus() != QProcess::NormalExit)
            *failure = QStringLiteral("программа 7z прервалась");
        else
            *failure = QStringLiteral("7z сообщает: %1")
                           .arg(said.isEmpty() ? QStringLiteral("код выхода %1").arg(process.exitCode()) : said);
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

bool stopRequested(const std::atomic_bool* stop)
{
    return stop && stop->load();
}

// Held for the whole backup, so a backup of another process (the service's
// daily one, the settings window's "backup now") never works in the folder
// at the same time: what lies in it besides the archives is then a
// leftover. A dead holder's file counts as free.
bool lockBackupFolder(QLockFile& lock, const QString& folder, const std::atomic_bool* stop)
{
    // Age is no sign of a dead holder: a backup may run for hours.
    lock.setStaleLockTime(0);
    bool waiting = false;
    while (!lock.tryLock(kStopCheckMs)) {
        if (lock.error() != QLockFile::LockFailedError) {
            LOG_ERR << "backup: cannot create a lock file in" << folder;
            return false;
        }
        if (stopRequested(stop)) {
            LOG_ERR << "backup stopped by the service stop before it began";
            return false;
        }
        if (!waiting)
            LOG_DBG << "backup: waits for the backup of another process to end";
        waiting = true;
    }
    return true;
}

// The workspaces of backups that were killed mid-run (a closed window, a
// power cut) hold a database snapshot and a partial archive each.
void clearLeftoverWorkspaces(const QString& folder)
{
    const QFileInfoList leftovers = QDir(folder).entryInfoList(
        {QStringLiteral(".backup-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& leftover : leftovers) {
        LOG_DBG << "backup: the workspace of an unfinished backup is removed:" << leftover.absoluteFilePath();
        BackupUtils::removeDir(leftover.absoluteFilePath());
    }
}

// A consistent copy of the live database: the file itself may be half way
// through a transaction of the running service, and its last commits may
// still be in the write-ahead log only. The copy is read through a
// connection, which sees those, and is a single file in the rollback-journal
// mode, as archives have always held it.
bool snapshotDatabase(const QString& source, const QString& target)
{
    static QAtomicInteger<int> serial;
    const QString name = QStringLiteral("backup_snapshot_%1").arg(serial.fetchAndAddRelaxed(1));
    bool done = false;
    {
        QSqlDatabase db = addSqliteConnection(name);
        db.setDatabaseName(source);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=30000"));
        if (!db.open()) {
            LOG_ERR << "backup: the database cannot be opened:" << source << db.lastError().text();
        } else {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("VACUUM INTO :target"));
            query.bindValue(QStringLiteral(":target"), target);
            done = query.exec();
            if (!done)
                LOG_ERR << "backup: the database snapshot failed:" << query.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

// Gives the finished archive the first free stamp from moment on; a rename
// never replaces an archive made meanwhile under the same name.
QString placeArchive(const QString& made, const QDateTime& moment)
{
    for (int second = 0; second < kStampTries; ++second) {
        const QString archive = BackupUtils::archivePath(moment.addSecs(second));
        if (!QFileInfo::exists(archive) && QFile::rename(made, archive))
            return archive;
    }
    return QString();
}

bool renameItem(const QString& from, const QString& to)
{
    if (QDir().rename(from, to))
        return true;
    LOG_ERR << "cannot rename" << from << "to" << to;
    return false;
}

void removeItem(const QString& path)
{
    if (QFileInfo(path).isDir())
        BackupUtils::removeDir(path);
    else
        QFile::remove(path);
}

// One member of an archive as 7z's technical listing ("l -slt") gives it:
// its "Key = Value" lines.
using ArchiveMember = QMap<QString, QString>;

enum class MemberKind { File, Folder, Link, Other };

// The members after the listing's "----------" line, a blank line between
// two. False when a line is not of that form or a key comes twice in one
// member: a name with a line break could otherwise pass for lines of its
// own, hiding what follows.
bool parseListing(const QByteArray& listing, QList<ArchiveMember>* members)
{
    const QStringList lines = QString::fromLocal8Bit(listing).split(QLatin1Char('\n'));
    const int start = lines.indexOf(QStringLiteral("----------"));
    if (start < 0)
        return false;
    ArchiveMember member;
    for (int i = start + 1; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty()) {
            if (!member.isEmpty())
                members->append(member);
            member.clear();
            continue;
        }
        const int separator = line.indexOf(QLatin1String(" ="));
        if (separator <= 0)
            return false;
        const QString key = line.left(separator);
        if (member.contains(key))
            return false;
        QString value = line.mid(separator + 2);
        if (value.startsWith(QLatin1Char(' ')))
            value.remove(0, 1);
        member.insert(key, value);
    }
    if (!member.isEmpty())
        members->append(member);
    return true;
}

// The attributes are Windows letters ('D' a folder, 'L' a reparse point: a
// link) and, for members made on Unix, the mode as "ls -l" writes it.
MemberKind kindOf(const ArchiveMember& member)
{
    for (const char* key : {"Symbolic Link", "Hard Link", "Link"}) {
        if (!member.value(QLatin1String(key)).isEmpty())
            return MemberKind::Link;
    }
    static const QRegularExpression unixMode(QStringLiteral("^[-dlcbps][-rwxsStT]{9}$"));
    QString windows;
    QChar unixType;
    const QStringList parts = member.value(QStringLiteral("Attributes")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (unixMode.match(part).hasMatch())
            unixType = part.at(0);
        else
            windows += part;
    }
    if (unixType == QLatin1Char('l') || windows.contains(QLatin1Char('L')))
        return MemberKind::Link;
    if (!unixType.isNull() && unixType != QLatin1Char('-') && unixType != QLatin1Char('d'))
        return MemberKind::Other;
    const bool folder = unixType == QLatin1Char('d') || windows.contains(QLatin1Char('D'))
                        || member.value(QStringLiteral("Folder")) == QLatin1String("+");
    return folder ? MemberKind::Folder : MemberKind::File;
}

// A backup holds "storage" with what lies below it and "bases/storage_db"
// (with its folder); anything else, or a way out ("..", an absolute path),
// would land elsewhere in the program directory.
bool belongsToBackup(const QString& path, MemberKind kind)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    if (parts.first() == kStorageName)
        return parts.size() > 1 || kind == MemberKind::Folder;
    if (path == QLatin1String("bases"))
        return kind == MemberKind::Folder;
    return path == kDbInArchive && kind == MemberKind::File;
}

// Why an item may not be restored, for the log and for the administrator;
// empty when it may.
struct Refusal
{
    QString logged;
    QString shown;

    bool isEmpty() const { return logged.isEmpty(); }
    // The administrator's line for the item at path.
    QString told(const QString& path) const
    {
        return QStringLiteral("архив отклонён: «%1» %2").arg(path, shown);
    }
};

Refusal refusalOf(const QString& path, MemberKind kind)
{
    switch (kind) {
    case MemberKind::Link:
        return {QStringLiteral("is a link"), QStringLiteral("— ссылка")};
    case MemberKind::Other:
        return {QStringLiteral("is neither a folder nor a regular file"),
                QStringLiteral("— не папка и не обычный файл")};
    default:
        if (belongsToBackup(path, kind))
            return {};
        return {QStringLiteral("lies outside storage and bases/storage_db"),
                QStringLiteral("лежит вне storage и bases/storage_db")};
    }
}

// Checked before anything is unpacked: 7z writes the later members through
// a link it has just made, so a member "storage" linking to "bases" (or
// anywhere) would lead them out of the unpacking folder.
bool membersMayBeRestored(const QString& archive, QString* failure)
{
    QByteArray listing;
    if (!run7z(BackupUtils::listArguments(archive), QString(), nullptr, &listing, failure)) {
        LOG_ERR << "unpack error: the archive cannot be listed" << archive;
        return false;
    }
    QList<ArchiveMember> members;
    if (!parseListing(listing, &members)) {
        LOG_ERR << "unpack error: the archive's listing cannot be read" << archive;
        *failure = QStringLiteral("список содержимого архива не читается");
        return false;
    }
    for (const ArchiveMember& member : members) {
        const QString path = member.value(QStringLiteral("Path"));
        const Refusal refusal = refusalOf(path, kindOf(member));
        if (!refusal.isEmpty()) {
            LOG_ERR << "unpack error: the archive is refused, its member" << path << refusal.logged << archive;
            *failure = refusal.told(path);
            return false;
        }
    }
    return true;
}

// What lies at path, its links not followed.
MemberKind kindOnDisk(const QString& path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return MemberKind::Other;
    if (S_ISDIR(status.st_mode))
        return MemberKind::Folder;
    if (S_ISLNK(status.st_mode))
        return MemberKind::Link;
    if (!S_ISREG(status.st_mode))
        return MemberKind::Other;
    // A second name is a hard link, into the tree or out of it.
    return status.st_nlink == 1 ? MemberKind::File : MemberKind::Link;
}

// What 7z made, checked again without following any link: only folders and
// regular files, each in its place.
bool unpackedMayBeRestored(const QString& folder, QString* failure)
{
    const QDir top(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = top.relativeFilePath(path);
        const Refusal refusal = refusalOf(relative, kindOnDisk(path));
        if (!refusal.isEmpty()) {
            LOG_ERR << "unpack error: the archive is refused, its unpacked" << relative << refusal.logged;
            *failure = refusal.told(relative);
            return false;
        }
    }
    return true;
}

// An item of the program directory that a restore replaces: set aside under
// its temporary name while the new one moves in, put back on failure.
struct RestoredItem
{
    QString path;
    QString asidePath;
    bool aside = false;
    bool movedIn = false;

    bool setAside()
    {
        if (!QFileInfo::exists(path))
            return true;
        aside = renameItem(path, asidePath);
        return aside;
    }
    bool moveIn(const QString& from)
    {
        movedIn = renameItem(from, path);
        return movedIn;
    }
    bool putBack()
    {
        if (movedIn)
            removeItem(path);
        movedIn = false;
        if (!aside)
            return true;
        aside = !renameItem(asidePath, path);
        return !aside;
    }
    void dropAside()
    {
        if (aside)
            removeItem(asidePath);
    }
};

} // namespace

QString BackupUtils::archivePath(const QDateTime& moment)
{
    return QStringLiteral("%1/%2.7z").arg(QFileInfo(ServerSettings::getBackupPath()).absoluteFilePath(),
                                          moment.toString(kStampFormat));
}

QStringList BackupUtils::archiveArguments(const QString& archive, const QString& storageDir)
{
    return {QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-ssw"), QStringLiteral("-mhe=on"),
            QStringLiteral("-p"), archive, storageDir, kDbInArchive};
}

QStringList BackupUtils::listArguments(const QString& archive)
{
    return {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-t7z"), archive};
}

QStringList BackupUtils::extractArguments(const QString& archive, const QString& folder)
{
    return {QStringLiteral("x"), QStringLiteral("-t7z"), archive, QStringLiteral("-o") + folder,
            QStringLiteral("-y")};
}

bool BackupUtils::backup(const QDateTime& moment, const std::atomic_bool* stop)
{
    // One 7z at a time: two would compete for the disk and for the names.
    static QMutex oneAtATime;
    QMutexLocker lock(&oneAtATime);
    m_madeArchive.clear();

    const QString folder = QFileInfo(ServerSettings::getBackupPath()).absoluteFilePath();
    LOG_DBG << "backup started" << archivePath(moment);
    if (!QDir().mkpath(folder)) {
        LOG_ERR << "backup: cannot create the backup folder" << folder;
        return false;
    }
    QLockFile folderLock(folder + QStringLiteral("/.backup.lock"));
    if (!lockBackupFolder(folderLock, folder, stop))
        return false;
    clearLeftoverWorkspaces(folder);
    // The workspace holds the database snapshot under the name it gets in
    // the archive, and the archive until it is complete.
    QTemporaryDir workspace(folder + QStringLiteral("/.backup-XXXXXX"));
    if (!workspace.isValid() || !QDir(workspace.path()).mkdir(QStringLiteral("bases"))) {
        LOG_ERR << "backup: cannot create a workspace in" << folder;
        return false;
    }
    if (!snapshotDatabase(storageDbPath(), workspace.filePath(kDbInArchive)))
        return false;
    const QString made = workspace.filePath(QStringLiteral("archive.7z"));
    const bool packed = !stopRequested(stop) && run7z(archiveArguments(made, storageDirPath()), workspace.path(), stop);
    if (stopRequested(stop)) {
        QFile::remove(made);
        LOG_ERR << "backup stopped by the service stop, the partial archive is removed:" << archivePath(moment);
        return false;
    }
    if (!packed || !QFileInfo(made).isFile()) {
        LOG_ERR << "backup failed" << archivePath(moment);
        return false;
    }
    const QString archive = placeArchive(made, moment);
    if (archive.isEmpty()) {
        LOG_ERR << "backup: cannot move the archive into" << folder;
        return false;
    }
    m_madeArchive = archive;
    LOG_DBG << "backup finished successfull" << archive;
    return true;
}

void BackupUtils::removeOldBackups(const QDateTime& now, const QString& keep)
{
    QDir backupDir(ServerSettings::getBackupPath());
    if (!backupDir.exists())
        LOG_ERR << "!backupDir.exists()" << backupDir.absolutePath();
    const QFileInfoList archives = backupDir.entryInfoList({QStringLiteral("*.7z")},
                                                           QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& archive : archives) {
        const QDateTime stamp = QDateTime::fromString(archive.baseName(), kStampFormat);
        // Someone else's file: neither ours to delete nor a mark of age.
        if (!stamp.isValid() || archive.absoluteFilePath() == QFileInfo(keep).absoluteFilePath())
            continue;
        if (stamp.date().daysTo(now.date()) <= ServerSettings::getDayCountForStoring())
            return;
        QFile::remove(archive.absoluteFilePath());
    }
}

bool BackupUtils::restore(const QString& archivePath, const QDateTime& now)
{
    m_restoreFailure.clear();
    const QString suffix = QStringLiteral("_tmp_") + now.toString(kStampFormat);
    const QString archive = QFileInfo(archivePath).absoluteFilePath();
    if (!membersMayBeRestored(archive, &m_restoreFailure))
        return false;
    // Unpacked beside the live items (the same file system, so they move in
    // by a rename) and away from them, so a damaged archive touches nothing.
    QTemporaryDir unpacked(QDir::current().absoluteFilePath(QStringLiteral(".restore-XXXXXX")));
    if (!unpacked.isValid()) {
        LOG_ERR << "unpack error: cannot create a folder in" << QDir::currentPath();
        m_restoreFailure = QStringLiteral("не удалось создать папку для распаковки в %1")
                               .arg(QDir::toNativeSeparators(QDir::currentPath()));
        return false;
    }
    const bool extracted = run7z(extractArguments(archive, unpacked.path()), QString(), nullptr, nullptr,
                                 &m_restoreFailure);
    LOG_DBG << "unpack finished";
    const QString newStorage = unpacked.filePath(kStorageName);
    const QString newDb = unpacked.filePath(kDbInArchive);
    bool whole = extracted && unpackedMayBeRestored(unpacked.path(), &m_restoreFailure);
    if (whole && !(QFileInfo(newStorage).isDir() && QFileInfo(newDb).isFile())) {
        m_restoreFailure = QStringLiteral("в архиве нет папки storage или файла bases/storage_db");
        whole = false;
    }
    if (!whole) {
        LOG_ERR << "unpack error" << archive;
        return false;
    }

    RestoredItem storage{storageDirPath(), storageDirPath() + suffix};
    RestoredItem db{storageDbPath(), storageDbPath() + suffix};
    // The live file's write-ahead log belongs to it alone: left beside the
    // restored file it would be replayed into it and ruin it.
    QList<RestoredItem> logFiles;
    for (const QString& ending : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        logFiles.append(RestoredItem{db.path + ending, db.path + ending + suffix});
    const QString notReplaced = QStringLiteral("текущие данные не удалось заменить (%1); они остались как были");
    if (!storage.setAside()) {
        LOG_ERR << "unpack error: the storage folder stays as it was";
        m_restoreFailure = notReplaced.arg(QDir::toNativeSeparators(storage.path));
        return false;
    }
    bool dbAside = db.setAside();
    for (RestoredItem& logFile : logFiles)
        dbAside = dbAside && logFile.setAside();
    if (!dbAside) {
        for (RestoredItem* item : {&logFiles[1], &logFiles[0], &db}) {
            if (!item->putBack())
                LOG_ERR << item->path << "stays under" << item->asidePath;
        }
        if (!storage.putBack())
            LOG_ERR << "the storage folder stays under" << storage.asidePath;
        LOG_ERR << "unpack error: the storage database stays as it was";
        m_restoreFailure = notReplaced.arg(QDir::toNativeSeparators(db.path));
        return false;
    }
    QDir().mkpath(QFileInfo(db.path).absolutePath());
    if (!storage.moveIn(newStorage) || !db.moveIn(newDb)) {
        const bool storageBack = storage.putBack();
        const bool dbBack = db.putBack();
        if (!storageBack)
            LOG_ERR << "the old storage folder stays under" << storage.asidePath;
        if (!dbBack)
            LOG_ERR << "the old storage database stays under" << db.asidePath;
        for (RestoredItem& logFile : logFiles) {
            if (!logFile.putBack())
                LOG_ERR << logFile.path << "stays under" << logFile.asidePath;
        }
        LOG_ERR << "unpack error" << archive;
        m_restoreFailure = storageBack && dbBack
                               ? QStringLiteral("распакованные данные не удалось поставить на место; "
                                                "прежние данные остались как были")
                               : QStringLiteral("распакованные данные не удалось поставить на место, и "
                                                "прежние данные остались под временными именами "
                                                "(*%1); подробности в журнале")
                                     .arg(suffix);
        return false;
    }
    storage.dropAside();
    db.dropAside();
    for (RestoredItem& logFile : logFiles)
        logFile.dropAside();
    LOG_DBG << "unpack is ok";
    return true;
}

void BackupUtils::removeDir(const QString& path)
{
    if (QFileInfo(path).isSymLink()) {
        QFile::remove(path);
        return;
    }
    QDir dir(path);
    if (dir.exists())
        dir.removeRecursively();
}

namespace Utils {

bool runBackup(const std::atomic_bool* stop)
{
    const QDateTime now = QDateTime::currentDateTime();
    BackupUtils utils;
    // A backup that failed (no 7z, a full disk, no folder) must not take the
    // good archives with it: they may be the only ones left.
    if (!utils.backup(now, stop)) {
        LOG_ERR << "backup: no new archive, the old ones are kept";
        return false;
    }
    utils.removeOldBackups(now, utils.madeArchive());
    return true;
}

} // namespace Utils
