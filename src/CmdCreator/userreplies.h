#pragma once

#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QPair>
#include <QString>
#include <QStringList>

class FullUserInfo;

// The answers of user management and of the users reports. Tree form.
// Companies and groups keep their names in the login field and are written
// under "name". No answer carries a password or its digest.
namespace CmdCreator {

// The users cache's prepared users list, or only the version when the client
// holds that version already.
QString users(const QString& version);
QString createUser(const FullUserInfo& user);
QString editUser(const QList<FullUserInfo>& users);
// ids: the requested ids as text (empty unless errorCode is 0).
QString removeUser(const QStringList& ids, int errorCode);
QString changePasswordResult(qint64 docId, int result);
// The members of a group, then the roles in ascending id.
QString groupUsers(const QList<FullUserInfo>& users, const QString& groupName,
                   const QMap<int, QString>& roles);
// The company, group and user tree of the records filed under their kind
// (0 user, 1 group, 2 company): companies in the reverse of their insertion,
// the groups of a company and the users of a group in their insertion order.
// Only users in a group in a company appear. Then the roles.
QString groupsWithUsers(const QMultiMap<int, FullUserInfo>& usersByKind,
                        const QMap<int, QString>& roles);
// One row per (user id, last access) pair whose user is known, named and not
// deleted, and whose roles meet the filter (a user without roles always
// does); the names of the roles in the filter are listed.
QString accessUsersData(const QList<QPair<qint64, QString>>& lastAccess,
                        const QList<int>& roleFilter, const QMap<int, QString>& roles);
// One "base_info" line per user (in the given order) and per base of the
// user's own, in the user's order, that is among bases; deleted users give
// none.
QString basesUsersData(const QList<FullUserInfo>& users, const QList<qint64>& bases);
QString informationUserManageError(int code);
QString informationUserNotFound(const QList<qint64>& ids);

} // namespace CmdCreator
