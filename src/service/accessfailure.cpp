/*
 * Turns a failed file access into a message for whoever must repair it. Both public functions take
 * the error number and the path, look up who owns the file or its folder through one shared
 * helper, and add a chown command only when that owner is not the process's effective user. They
 * differ in language and in where the system's error text stands.
 */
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
    // A missing entry also returns 0, with found left null, so both are tested. The name points
    // into buffer and must be copied before returning.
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

// Whose the file is (its folder's, when the file is not there), and whether
// that is another user than this process's.
struct Ownership
{
    // While this is false the other fields hold nothing usable; self and selfGroup are filled only
    // when foreign is true.
    bool known = false;
    bool ofFile = false;
    QString owner;
    bool foreign = false;
    QString self;
    QString selfGroup;
};

Ownership ownershipOf(const QString& path)
{
    Ownership found;
    struct stat status;
    const QByteArray file = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    found.ofFile = ::stat(file.constData(), &status) == 0;
    // The second stat runs only if the first failed and then refills status, so the owner below is
    // the file's or its folder's.
    if (!found.ofFile && ::stat(folder.constData(), &status) != 0)
        return found;
    found.known = true;
    found.owner = userName(status.st_uid);
    // The effective ids are compared because they, not the real ones, decide file access.
    found.foreign = status.st_uid != ::geteuid();
    if (found.foreign) {
        found.self = userName(::geteuid());
        found.selfGroup = groupName(::getegid());
    }
    return found;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString accessFailure(const QString& path, int error, const QString& mendFolder)
{
    QString text = systemText(error);
    const Ownership ownership = ownershipOf(path);
    if (!ownership.known)
        return text;
    text += QStringLiteral(" (%1 %2").arg(ownership.ofFile ? QStringLiteral("owned by")
                                                             : QStringLiteral("its folder is owned by"),
                                          ownership.owner);
    // For root's file and a process running as svc:svc this adds "chown -R svc:svc" and
    // mendFolder.
    if (ownership.foreign)
        text += QStringLiteral(", while this process runs as %1; mend it as root with: chown -R %1:%2 %3")
                    .arg(ownership.self, ownership.selfGroup, mendFolder);
    return text + QLatin1Char(')');
}

QString shownAccessFailure(const QString& failed, const QString& path, int error, const QString& mendFolder)
{
    const Ownership ownership = ownershipOf(path);
    if (!ownership.known)
        return QStringLiteral("%1: %2").arg(failed, systemText(error));
    const QString whose = ownership.ofFile ? QStringLiteral("владелец файла")
                                           : QStringLiteral("файла нет, владелец его папки");
    QString text = QStringLiteral("%1 (%2: %3").arg(failed, whose, ownership.owner);
    if (ownership.foreign)
        text += QStringLiteral(", а программа работает от имени %1; исправьте от имени root командой: "
                               "chown -R %1:%2 %3")
                    .arg(ownership.self, ownership.selfGroup, mendFolder);
    // error is a by-value copy, so the stat calls above cannot change it through errno.
    return text + QStringLiteral("): ") + systemText(error);
}
