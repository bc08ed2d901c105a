#include "Utils/Sql/filespreparer.h"

#include "utils.h"

#include <QFile>

// The storage database holds password digests and the domains' bind
// passwords: a file that an older version, a copy or a restore left
// readable to others is made owner-only before it is used.
bool FilesPreparer::prepare(const QString& path)
{
    Utils::keepOwnerOnly(path);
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
