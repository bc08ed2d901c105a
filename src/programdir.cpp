#include "programdir.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

QString programDirectory()
{
    const QString home = qEnvironmentVariable("ZIM_HOME");
    if (!home.isEmpty())
        return home;
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // The service role drops its application object before the framework's
    // switches run; the registry must still land next to the executable.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}
