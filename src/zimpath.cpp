#include "zimpath.h"

#include "logging.h"

#include <QDir>
#include <QFileInfo>

namespace {

const char* const kBases = "./bases/";

bool isFileKind(int kind)
{
    return kind == zimPath::StorageDb || kind == zimPath::WealthDb;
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

void printPaths()
{
    for (unsigned int kind = 0; kind < KindCount; ++kind)
        LOG_DBG << "zimPath" << kind << getPath(kind);
}

} // namespace zimPath
