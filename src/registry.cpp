/*
 * Maps key paths to INI files under one folder and opens, tests and removes them there. Each
 * operation starts from iniPath(), which cleans the key text, so a key is found under the same
 * name everywhere. A key "A" is the file A.ini, and its sub-keys lie in the folder A beside it.
 */
#include "registry.h"

#include "programdir.h"
#include "utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString registryDirectory()
{
    const QString dir = qEnvironmentVariable("ZIM_REGISTRY_DIR");
    if (!dir.isEmpty())
        return dir;
    return programDirectory() + QStringLiteral("/registry");
}

// Keeps the key inside the registry folder whatever the key text holds.
QString relativeKeyPath(const QString& keyPath)
{
    // Dot pieces are dropped, not resolved, and empty ones vanish: "A\..\B\\C" gives "A/B/C".
    QStringList parts;
    const QStringList pieces = QString(keyPath).replace(QLatin1Char('\\'), QLatin1Char('/'))
                                   .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        if (piece != QLatin1String(".") && piece != QLatin1String(".."))
            parts << piece;
    }
    return parts.join(QLatin1Char('/'));
}

void createOwnerOnlyFile(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString subKeyDirectory(const QString& keyPath)
{
    QString path = Registry::iniPath(keyPath);
    path.chop(4); // ".ini"
    return path;
}

} // namespace

namespace Registry {

QString iniPath(const QString& keyPath)
{
    return registryDirectory() + QLatin1Char('/') + relativeKeyPath(keyPath) + QStringLiteral(".ini");
}

std::unique_ptr<QSettings> open(const QString& keyPath)
{
    const QString path = iniPath(keyPath);
    QFileInfo info(path);
    if (!info.exists()) {
        // The file is made before QSettings sees the path, as QSettings would otherwise create it
        // with its own choice of permissions.
        QDir().mkpath(info.absolutePath());
        createOwnerOnlyFile(path);
    } else {
        // A file made before files were created owner-only, or copied in,
        // would keep handing its secrets (the mail and common-base
        // passwords) to every local user.
        Utils::keepOwnerOnly(path);
    }
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

bool exists(const QString& keyPath)
{
    // A key may exist through its sub-keys alone: opening "A\B" creates the folder A but no A.ini.
    return QFileInfo::exists(iniPath(keyPath)) || QFileInfo(subKeyDirectory(keyPath)).isDir();
}

bool remove(const QString& keyPath)
{
    const QString path = iniPath(keyPath);
    if (QFileInfo::exists(path))
        QFile::remove(path);
    QDir subKeys(subKeyDirectory(keyPath));
    if (subKeys.exists())
        subKeys.removeRecursively();
    // The disk is asked again instead of the single removals, so a key that was never there also
    // gives true.
    return !exists(keyPath);
}

} // namespace Registry
