#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>

// One backup of the document files and the storage database: a 7z archive,
// encrypted with the backup archive password (names included), named after
// the moment it was made ("yyyy_MM_dd_hh_mm_ss.7z") in the backup folder; the
// pruning of archives older than the days to keep; and the restore of one
// archive over the program directory's storage.
class BackupUtils
{
public:
    static constexpr int kStartWaitMs = 30000;

    // The archive's path for a backup made at moment.
    static QString archivePath(const QDateTime& moment);
    // The arguments 7z gets to pack storageDir and "bases/storage_db" (of
    // its working directory) into archive. The password is not among them:
    // 7z reads it from its standard input, so it never shows in the process
    // list.
    static QStringList archiveArguments(const QString& archive, const QString& storageDir);
    // The arguments 7z gets to extract archive into folder.
    static QStringList extractArguments(const QString& archive, const QString& folder);
    // The arguments 7z gets to list archive's members with their attributes.
    static QStringList listArguments(const QString& archive);

    // Makes one archive stamped with moment (a later second when that name
    // is taken). True when 7z ended well and the archive is in its place
    // (madeArchive() names it); anything else is logged and leaves no archive
    // behind. One backup of any process runs in the folder at a time, and it
    // first clears the workspaces that an interrupted one left there. Once
    // stop (when given) is set from another thread, 7z is killed or not
    // started and the backup ends false.
    bool backup(const QDateTime& moment = QDateTime::currentDateTime(), const std::atomic_bool* stop = nullptr);
    // The archive that the last successful backup() made.
    QString madeArchive() const { return m_madeArchive; }
    // Deletes the archives more than dayCountForStoring calendar days old,
    // oldest first, stopping at the first young enough; names that are not
    // stamps, and keep, are passed over. now is the moment the ages are
    // counted to.
    void removeOldBackups(const QDateTime& now = QDateTime::currentDateTime(), const QString& keep = QString());
    // Replaces "storage" and "bases/storage_db" of the program directory
    // with those of the archive. False, with the old items where they were,
    // when the archive cannot be read, lacks either item, or holds anything
    // but folders and regular files below "storage" and the file
    // "bases/storage_db": a link, or a member outside them, refuses it whole.
    bool restore(const QString& archivePath, const QDateTime& now = QDateTime::currentDateTime());
    // Why the last restore() failed, in the administrator's words (a wrong
    // password, the member refused and why, 7z's own message); empty after
    // one that succeeded.
    QString restoreFailure() const { return m_restoreFailure; }
    // Deletes the folder with everything below it (links are removed, not
    // followed, path itself included).
    static void removeDir(const QString& path);

private:
    QString m_madeArchive;
    QString m_restoreFailure;
};

namespace Utils {

// The backup job: a backup, then, only when it was made, the pruning of the
// archives it outdates. True when the backup was made. stop as for
// BackupUtils::backup.
bool runBackup(const std::atomic_bool* stop = nullptr);

} // namespace Utils
