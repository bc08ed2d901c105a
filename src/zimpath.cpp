/*
 * Maps a numeric kind to a path relative to the working directory and creates the folders among
 * them. getPath() holds the table, and the other functions look their paths up there. Nothing is
 * cached, so a changed working directory changes where the paths lead. makePath() drops a failure,
 * while makePathChecked() reports which folder failed and why.
 */
#include "zimpath.h"

#include "logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

const char* const kBases = "./bases/";

// A new kind that names a file must be added here too, or the makers would create a folder under
// its name.
bool isFileKind(int kind)
{
    return kind == zimPath::StorageDb || kind == zimPath::WealthDb;
}

// One folder at a time from the top, so the one that fails is known along
// with errno: QDir::mkpath only says that something failed.
int makeFolders(const QString& absolutePath, QString* failedFolder)
{
    QString folder;
    // "/srv/zim/log/" is tried as "/srv", "/srv/zim", then "/srv/zim/log"; the empty parts around
    // the outer slashes are skipped.
    for (const QString& part : absolutePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        folder += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(folder).constData(), 0777) == 0)
            continue;
        // Copied at once, since the QFileInfo query below may overwrite errno.
        const int error = errno;
        // EEXIST also comes back for a plain file, which must count as a failure.
        if (error == EEXIST && QFileInfo(folder).isDir())
            continue;
        *failedFolder = folder;
        return error;
    }
    return 0;
}

} // namespace

namespace zimPath {

QString getPath(unsigned int kind)
{
    switch (kind) {
    case BasesDir: return QString::fromLatin1(kBases);
    case LogDir: return QStringLiteral("./log/");
    case StorageDir: return QStringLiteral("./storage/");
    case StorageTempDir: return QStringLiteral("./storage/temp/");
    case BackupDir: return QStringLiteral("./storageBackup/");
    case TemplatesDir: return QStringLiteral("./templates/");
    case ZimClientSettingsDir: return QStringLiteral("./client_settings/ZIM/");
    case KlClientSettingsDir: return QStringLiteral("./client_settings/KL/");
    case UpdateDir: return QStringLiteral("./update/");
    case StorageDb: return QString::fromLatin1(kBases) + QStringLiteral("storage_db");
    case KlUpdateDir: return QStringLiteral("./KL/update/");
    // Has no trailing slash, so a file name cannot be appended directly.
    case KlUserTemplatesDir: return QStringLiteral("./KL/user_templates");
    case WealthDb: return QString::fromLatin1(kBases) + QStringLiteral("wealth_db");
    default: return QString();
    }
}

void makePath(int kind)
{
    // A folder in place of a database file would keep the database from opening.
    if (kind < 0 || isFileKind(kind))
        return;
    const QString path = getPath(static_cast<unsigned int>(kind));
    if (path.isEmpty() || QFileInfo(path).isDir())
        return;
    QDir().mkpath(path);
}

// True also when there is nothing to make; *failure is written only on false.
bool makePathChecked(int kind, QString* failure)
{
    if (kind < 0 || isFileKind(kind))
        return true;
    const QString path = getPath(static_cast<unsigned int>(kind));
    if (path.isEmpty() || QFileInfo(path).isDir())
        return true;
    QString folder;
    // Made absolute because makeFolders() builds from the root.
    const int error = makeFolders(QFileInfo(path).absoluteFilePath(), &folder);
    if (error == 0)
        return true;
    *failure = QStringLiteral("cannot make the folder %1: %2")
                   .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(error)));
    return false;
}

void printPaths()
{
    for (unsigned int kind = 0; kind < KindCount; ++kind)
        LOG_DBG << "zimPath" << kind << getPath(kind);
}

} // namespace zimPath
