#include "Utils/Sql/filespreparer.h"

#include <QFile>

bool FilesPreparer::prepare(const QString&)
{
    return true;
}

QString FilesPreparer::preparedPath(const QString&)
{
    return QString();
}

QString FilesPreparer::originalPath(const QString&)
{
    return QString();
}

bool FilesPreparer::exists(const QString& path)
{
    return QFile::exists(path);
}

bool FilesPreparer::remove(const QString& path)
{
    return QFile::remove(path);
}

bool FilesPreparer::release(const QString&)
{
    return true;
}

bool FilesPreparer::copy(const QString& source, const QString& target)
{
    return QFile::copy(source, target);
}
