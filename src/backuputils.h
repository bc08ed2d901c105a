#pragma once

#include <QDateTime>
#include <QString>

// One backup of the document files and the storage database: a 7z archive,
// encrypted with the backup archive password, named after the moment it was
// made ("yyyy_MM_dd_hh_mm_ss.7z") in the backup folder; and the pruning of
// archives older than the days to keep. Both only log what went wrong.
class BackupUtils
{
public:
    static constexpr int kStartWaitMs = 30000;

    // The archive's path for a backup made at moment.
    static QString archivePath(const QDateTime& moment);
    // The arguments 7z gets for that archive (the password among them).
    static QStringList archiveArguments(const QString& archive);

    void backup();
    // Deletes the archives more than dayCountForStoring calendar days old,
    // oldest first, stopping at the first young enough (or not named by the
    // stamp). now is the moment the ages are counted to.
    void removeOldBackups(const QDateTime& now = QDateTime::currentDateTime());
};

namespace Utils {

// The backup job: a backup, then the pruning, whatever the backup did.
void runBackup();

} // namespace Utils
