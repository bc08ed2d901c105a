#include "programdir.h"

#include <QCoreApplication>

QString programDirectory()
{
    const QString home = qEnvironmentVariable("ZIM_HOME");
    if (!home.isEmpty())
        return home;
    return QCoreApplication::applicationDirPath();
}
