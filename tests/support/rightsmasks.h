#pragma once

#include <QList>
#include <QString>

#include "records/sessionuserinfo.h"

// Rights masks and sessions holding them, written for tests.
namespace RightsMaskTest {

// A mask of length characters '0' with '1' at the given indexes.
inline QString maskWith(const QList<int>& granted, int length = 64)
{
    QString mask(length, QLatin1Char('0'));
    for (int index : granted)
        mask[index] = QLatin1Char('1');
    return mask;
}

// A session of the user holding exactly the given rights.
inline SessionUserInfo session(qint64 userId, const QList<int>& rights = {})
{
    SessionUserInfo user;
    user.id = userId;
    user.rightsMask = maskWith(rights);
    return user;
}

} // namespace RightsMaskTest
