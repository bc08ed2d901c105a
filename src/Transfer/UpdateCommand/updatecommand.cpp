/*
 * Picks the most recently modified file that matches a name pattern in an update folder, and reads
 * the version out of such a file's name.
 */
#include "Transfer/UpdateCommand/updatecommand.h"

#include "zimpath.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace UpdateCommand {

namespace {

QString findNewest(zimPath::Kind kind, const QString& pattern)
{
    zimPath::makePath(kind);
    const QString folder = zimPath::getPath(kind);
    const QDir dir(folder);
    if (!dir.exists())
        return QString();
    // Names are compared first so that equal times keep ascending name order.
    QFileInfoList files = dir.entryInfoList(QStringList{pattern}, QDir::Files, QDir::Name);
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    // The name is appended with no separator, so getPath must return the folder with its trailing
    // slash.
    return files.isEmpty() ? QString() : folder + files.first().fileName();
}

} // namespace

QString findNewestSetup()
{
    return findNewest(zimPath::UpdateDir, QStringLiteral("SetupZIM-storage*.exe"));
}

QString findNewestSetupKL()
{
    return findNewest(zimPath::KlUpdateDir, QStringLiteral("distr_kevra_lumo_storage*.exe"));
}

QString setupVersion(const QString& path)
{
    // Two numbers are required and two more are optional, so "2.1-x64.exe" gives 2.1. Without a
    // match, captured(1) is empty.
    static const QRegularExpression version(
        QStringLiteral("(\\d{1,2}\\.\\d{1,2}\\.?\\d{0,2}\\.?\\d{0,3})-(x64|x86)\\.exe"));
    return version.match(path).captured(1);
}

} // namespace UpdateCommand
