#pragma once

#include "records/logindata.h"

#include <QDateTime>
#include <QString>

class UserInfo;

// What the server keeps about one login session: the login data, the user's
// combined rights mask and where and when the session was last heard from.
class SessionUserInfo : public LoginData
{
public:
    SessionUserInfo();
    explicit SessionUserInfo(const LoginData& data);

    // The login data with the rights mask combined from the roles' masks
    // that the users cache holds.
    static SessionUserInfo fromLoginData(const LoginData& data);
    // A record to test the rights of a user who is not the caller: the id,
    // roles and modules of the cached user, the mask from its roles.
    static SessionUserInfo fromUser(const UserInfo& user);

    // The one rights test of the server (see RightsMask::hasRight).
    bool hasRight(int index) const;
    // A real session: a user and a client product.
    bool isValid() const;
    bool sameUserAndClient(const SessionUserInfo& other) const;

    QString rightsMask;     // 64 characters, '1' grants the right at its index
    QDateTime lastActivity; // the session's last request
    QString host;
    QString systemLogin;    // the account name on the client machine
    QString ip;             // the client address the journal records
    int clientType = 0;     // client product; 0: none
};
