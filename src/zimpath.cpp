#include "zimpath.h"

#include "logging.h"

#include <QDir>
#include <QFileInfo>

namespace {

const char* const kBases = "./bases/";
const unsigned int kKindCount = 13;

bool isFileKind(int kind)
{
    return kind == 9 || kind == 12;
}

} // namespace

namespace zimPath {

QString getPath(unsigned int kind)
{
    switch (kind) {
    case 0: return QString::fromLatin1(kBases);
    case 1: return QStringLiteral("./log/");
    case 2: return QStringLiteral("./storage/");
    case 3: return QStringLiteral("./storage/temp/");
    case 4: return QStringLiteral("./storageBackup/");
    case 5: return QStringLiteral("./templates/");
    case 6: return QStringLiteral("./client_settings/ZIM/");
    case 7: return QStringLiteral("./client_settings/KL/");
    case 8: return QStringLiteral("./update/");
    case 9: return QString::fromLatin1(kBases) + QStringLiteral("storage_db");
    case 10: return QStringLiteral("./KL/update/");
    case 11: return QStringLiteral("./KL/user_templates");
    case 12: return QString::fromLatin1(kBases) + QStringLiteral("wealth_db");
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
    for (unsigned int kind = 0; kind < kKindCount; ++kind)
        LOG_DBG << "zimPath" << kind << getPath(kind);
}

} // namespace zimPath
