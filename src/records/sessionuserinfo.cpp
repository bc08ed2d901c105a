#include "records/sessionuserinfo.h"

#include "records/rightsmask.h"

SessionUserInfo::SessionUserInfo()
    : rightsMask(RightsMask::emptyMask())
{
}

SessionUserInfo::SessionUserInfo(const LoginData& data)
    : LoginData(data)
    , rightsMask(RightsMask::emptyMask())
{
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
