/*
 * Builds the record of a login session or of a user whose rights are to be tested. Both factories
 * derive the mask from role ids through UserDirectory; the constructors alone leave it without
 * rights.
 */
#include "records/sessionuserinfo.h"

#include "records/rightsmask.h"
#include "records/userdirectory.h"
#include "records/userinfo.h"

SessionUserInfo::SessionUserInfo()
    : rightsMask(RightsMask::emptyMask())
{
}

SessionUserInfo::SessionUserInfo(const LoginData& data)
    : LoginData(data)
    , rightsMask(RightsMask::emptyMask())
{
}

SessionUserInfo SessionUserInfo::fromLoginData(const LoginData& data)
{
    SessionUserInfo session(data);
    session.rightsMask = UserDirectory::roleMasks(session.roles);
    return session;
}

// The client type, bases and root keep their defaults, so isValid is false for the result: it
// serves rights tests and is no session.
SessionUserInfo SessionUserInfo::fromUser(const UserInfo& user)
{
    SessionUserInfo session;
    session.id = user.id;
    session.roles = user.roles;
    session.rightsMask = UserDirectory::roleMasks(user.roles);
    session.modules = user.mask;
    return session;
}

bool SessionUserInfo::hasRight(int index) const
{
    return RightsMask::hasRight(rightsMask, index);
}

bool SessionUserInfo::isValid() const
{
    return id != 0 && clientType != 0;
}

bool SessionUserInfo::sameUserAndClient(const SessionUserInfo& other) const
{
    return id == other.id && clientType == other.clientType;
}
