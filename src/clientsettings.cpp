#include "clientsettings.h"

#include "logging.h"
#include "serversettings.h"
#include "utils.h"
#include "zimpath.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QTextCodec>

#include <algorithm>

namespace {

constexpr qint64 kReadBlockSize = 1048576;
const char* const kChecksumFileName = "checksum";

// One reader must never see the checksum file between its creation and its
// 20 bytes, so the file channel's threads take turns.
QMutex s_checksumMutex;

void writeClientSettingsFile(zimPath::Kind kind, const QString& fileName, const QString& group,
                             const QString& address)
{
    zimPath::makePath(kind);
    QSettings settings(zimPath::getPath(kind) + fileName, QSettings::IniFormat);
    settings.beginGroup(group);
    settings.setValue(QStringLiteral("address"), address);
    settings.setValue(QStringLiteral("cmd_port"), ServerSettings::getCmdPort());
    settings.setValue(QStringLiteral("data_port"), ServerSettings::getDataPort());
    settings.setValue(QStringLiteral("useDomainController"), ServerSettings::getUseDomainAuth() ? 1 : 0);
    settings.endGroup();
}

// Smallest first; equal sizes by name, descending.
bool digestOrder(const QFileInfo& a, const QFileInfo& b)
{
    if (a.size() != b.size())
        return a.size() < b.size();
    return QString::compare(a.fileName(), b.fileName(), Qt::CaseSensitive) > 0;
}

void addFileToHash(const QString& path, QCryptographicHash& hash)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    while (!file.atEnd()) {
        const QByteArray block = file.read(kReadBlockSize);
        if (block.isEmpty())
            break;
        hash.addData(block);
    }
}

QByteArray readStoredChecksum(const QString& path)
{
    QFile file(path);
    if (!file.exists()) {
        LOG_ERR << FS_ERR << "!file.exists(). targetPath:" << path;
        return QByteArray();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        LOG_ERR << FS_ERR << "!file.open. targetPath:" << path;
        return QByteArray();
    }
    return file.readAll();
}

// Whether nothing in the folder changed after its "checksum" was written.
// Adding, removing or renaming a file moves the folder's modification time,
// which writing "checksum" itself moves too, so the folder may be as new as
// the checksum. A written file moves its status-change time, even when a
// copy keeps the original's modification time; as times are as coarse as
// the file system's clock, a file as new as the checksum counts as changed:
// the checksum is made once too often rather than kept stale.
bool isStoredChecksumCurrent(const QString& dirPath, const QString& checksumPath)
{
    const QDateTime written = QFileInfo(checksumPath).lastModified();
    if (QFileInfo(dirPath).lastModified() > written)
        return false;
    const QFileInfoList files = Utils::getDirChecksumFiles(dirPath);
    return std::none_of(files.cbegin(), files.cend(), [&written](const QFileInfo& info) {
        return info.lastModified() >= written || info.metadataChangeTime() >= written;
    });
}

QByteArray createStoredChecksum(const QString& dirPath, const QString& path)
{
    const QByteArray digest = Utils::getDirChecksum(dirPath);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        LOG_ERR << "error create checksum files. targetPath:" << dirPath;
        return digest;
    }
    if (file.write(digest) != digest.size() || !file.flush()) {
        // A short file would be served as the checksum from now on.
        LOG_ERR << "error create checksum files. targetPath:" << dirPath;
        file.remove();
    }
    return digest;
}

} // namespace

namespace Utils {

void writeClientSettingsFiles()
{
    writeClientSettingsFilesFor(getLocalIpAddresses());
}

void writeClientSettingsFilesFor(const QStringList& localAddresses)
{
    QString address;
    if (localAddresses.isEmpty()) {
        LOG_DBG << "IP адресов не найдено!";
        address = QStringLiteral("127.0.0.1");
    } else {
        address = localAddresses.first();
    }
    writeClientSettingsFile(zimPath::ZimClientSettingsDir, QStringLiteral("storage_settings.ini"),
                            QStringLiteral("server"), address);
    writeClientSettingsFile(zimPath::KlClientSettingsDir, QStringLiteral("settings.ini"),
                            QStringLiteral("storage"), address);
}

QFileInfoList getDirChecksumFiles(const QString& dirPath)
{
    const QDir dir(QFileInfo(dirPath).absoluteFilePath());
    QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::NoSort);
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const QFileInfo& info) {
                                   return info.fileName() == QLatin1String(kChecksumFileName);
                               }),
                files.end());
    std::stable_sort(files.begin(), files.end(), digestOrder);
    return files;
}

QByteArray getDirChecksum(const QString& dirPath)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QFileInfo& info : getDirChecksumFiles(dirPath))
        addFileToHash(info.absoluteFilePath(), hash);
    return hash.result();
}

QString getStoredDirChecksum(const QString& dirPath)
{
    const QString path = dirPath + QLatin1Char('/') + QLatin1String(kChecksumFileName);
    const QString absolutePath = QFileInfo(dirPath).absoluteFilePath() + QLatin1Char('/')
        + QLatin1String(kChecksumFileName);

    QMutexLocker locker(&s_checksumMutex);
    const QByteArray bytes = QFileInfo(absolutePath).isFile() && isStoredChecksumCurrent(dirPath, absolutePath)
                                 ? readStoredChecksum(path)
                                 : createStoredChecksum(dirPath, path);
    return QTextCodec::codecForName("CP1251")->toUnicode(bytes);
}

} // namespace Utils
