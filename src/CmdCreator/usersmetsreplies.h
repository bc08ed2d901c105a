#pragma once

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QString>

class UserInfo;
struct UserSmetInfo;

// The users' estimates answers and the filials list. Tree form.
namespace CmdCreator {

// The records of the request, echoed.
QString sendUserSmetsInfo(const QList<UserSmetInfo>& records);
// One "user" per user; within a user, the records of each key, the most
// recently inserted first. The order of users and keys is undefined.
QString userSmetsReportData(const QHash<qint64, QMultiHash<qint64, UserSmetInfo>>& byUser);
// The company named by the filials setting (its name is the login), and in it
// the groups whose parent it is; every other company and its groups are
// left out. Both lists are written in their order.
QString createFilials(const QList<UserInfo>& companies, const QList<UserInfo>& groups);

} // namespace CmdCreator
