#pragma once

#include <QList>
#include <QString>

class UserInfo;

// What the records and the storage tables read from the users cache: the
// rights of roles, the company above a user and the login a user is indexed
// by. The cache sits above them, so it installs itself here when it is
// created; until then the answers are those of an empty cache.
class UserDirectory
{
public:
    virtual ~UserDirectory() = default;

    // The rights mask of a holder of these roles.
    virtual QString combineRoleMasks(const QList<int>& roleIds) const = 0;
    // The nearest company at or above the entry; -1 when there is none.
    virtual qint64 getCompanyId(qint64 id) const = 0;
    // The login; with domain authentication on, "@" and the domain's name.
    virtual QString getFullLogin(const UserInfo& user) const = 0;

    static void install(const UserDirectory* directory);
    // The installed directory's answers, or an empty cache's.
    static QString roleMasks(const QList<int>& roleIds);
    static qint64 companyId(qint64 id);
    static QString fullLogin(const UserInfo& user);
};
