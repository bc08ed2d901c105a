#include "backuputils.h"

#include "logging.h"
#include "serversettings.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaEnum>
#include <QProcess>

namespace {

const QString kStampFormat = QStringLiteral("yyyy_MM_dd_hh_mm_ss");

QString errorName(QProcess::ProcessError error)
{
    return QString::fromLatin1(QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(error));
}

} // namespace

QString BackupUtils::archivePath(const QDateTime& moment)
{
    return QStringLiteral("%1/%2.7z").arg(ServerSettings::getBackupPath(), moment.toString(kStampFormat));
}

QStringList BackupUtils::archiveArguments(const QString& archive)
{
    return {QStringLiteral("a"),
            QStringLiteral("-t7z"),
            QStringLiteral("-ssw"),
            QStringLiteral("-p") + ServerSettings::getBackupArchivePassword(),
            archive,
            QStringLiteral("storage/"),
            QStringLiteral("-i!bases/storage_db")};
}

void BackupUtils::backup()
{
    const QString archive = archivePath(QDateTime::currentDateTime());
    LOG_DBG << "backup started" << archive;
    QProcess process;
    process.start(QStringLiteral("7z"), archiveArguments(archive), QIODevice::ReadWrite);
    if (!process.waitForStarted(kStartWaitMs)) {
        LOG_ERR << "7z process error:" << errorName(process.error());
        return;
    }
    if (!process.waitForFinished(-1)) {
        LOG_ERR << "7z process error:" << errorName(process.error());
        return;
    }
    LOG_DBG << "backup finished successfull" << archive;
}

void BackupUtils::removeOldBackups(const QDateTime& now)
{
    QDir backupDir(ServerSettings::getBackupPath());
    if (!backupDir.exists())
        LOG_ERR << "!backupDir.exists()" << backupDir.absolutePath();
    const QFileInfoList archives = backupDir.entryInfoList({QStringLiteral("*.7z")},
                                                           QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& archive : archives) {
        const QDateTime stamp = QDateTime::fromString(archive.baseName(), kStampFormat);
        const qint64 age = stamp.isValid() ? stamp.date().daysTo(now.date()) : 0;
        if (age <= ServerSettings::getDayCountForStoring())
            return;
        QFile::remove(archive.absoluteFilePath());
    }
}

namespace Utils {

void runBackup()
{
    BackupUtils utils;
    utils.backup();
    utils.removeOldBackups();
}

} // namespace Utils
