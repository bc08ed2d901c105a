#include "accessfailure.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString userName(uid_t uid)
{
    passwd entry;
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

QString groupName(gid_t gid)
{
    group entry;
    group* found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

} // namespace

QString accessFailure(const QString& path, int error, const QString& mendFolder)
{
    QString text = QString::fromLocal8Bit(std::strerror(error));
    struct stat status;
    const QByteArray file = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const bool fileThere = ::stat(file.constData(), &status) == 0;
    if (!fileThere && ::stat(folder.constData(), &status) != 0)
        return text;
    text += QStringLiteral(" (%1 %2").arg(fileThere ? QStringLiteral("owned by")
                                                      : QStringLiteral("its folder is owned by"),
                                          userName(status.st_uid));
    if (status.st_uid != ::geteuid()) {
        const QString self = userName(::geteuid());
        text += QStringLiteral(", while this process runs as %1; mend it as root with: chown -R %1:%2 %3")
                    .arg(self, groupName(::getegid()), mendFolder);
    }
    return text + QLatin1Char(')');
}
