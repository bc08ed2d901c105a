/*
 * Forwards three static questions about users to one process-wide directory object, and answers as
 * an empty cache would while none is installed.
 */
#include "records/userdirectory.h"

#include "records/rightsmask.h"
#include "records/userinfo.h"

#include <atomic>

namespace {

std::atomic<const UserDirectory*> g_directory{nullptr};

} // namespace

void UserDirectory::install(const UserDirectory* directory)
{
    g_directory.store(directory);
}

QString UserDirectory::roleMasks(const QList<int>& roleIds)
{
    // Loaded once into a local, so the null test and the call use the same pointer even if
    // install() runs in between.
    const UserDirectory* directory = g_directory.load();
    return directory ? directory->combineRoleMasks(roleIds) : RightsMask::emptyMask();
}

qint64 UserDirectory::companyId(qint64 id)
{
    const UserDirectory* directory = g_directory.load();
    return directory ? directory->getCompanyId(id) : -1;
}

QString UserDirectory::fullLogin(const UserInfo& user)
{
    const UserDirectory* directory = g_directory.load();
    return directory ? directory->getFullLogin(user) : user.login;
}
