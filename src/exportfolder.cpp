#include "exportfolder.h"

#include "logging.h"
#include "serversettings.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Why path, a folder, cannot be written by this process; empty when it can,
// or when it is no folder (the uploads then go to the temporary folder).
QString writeProblem(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return QString();
    if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0)
        return QString();
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Read by the command channel's thread and the file channel's threads.
QMutex g_reportedMutex;
QString g_reported;

// True the first time a problem is seen, and after the folder was fine.
bool isNewProblem(const QString& problem)
{
    QMutexLocker locker(&g_reportedMutex);
    if (problem == g_reported)
        return false;
    g_reported = problem;
    return !problem.isEmpty();
}

} // namespace

namespace ExportFolder {

QString read()
{
    const QString path = ServerSettings::getPathExportDataCp();
    const QString reason = writeProblem(path);
    const QString problem = reason.isEmpty() ? QString()
                                             : QStringLiteral("the export folder %1 (setting pathExportDataCp) "
                                                              "cannot be written: %2")
                                                   .arg(QFileInfo(path).absoluteFilePath(), reason);
    if (isNewProblem(problem))
        LOG_ERR << FS_ERR << qPrintable(problem);
    return path;
}

} // namespace ExportFolder
