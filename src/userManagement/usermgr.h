#pragma once

#include <QString>

struct LoginData;

// The free functions through which the server reads and checks users in the
// storage database. They keep no state. On the main thread they share its
// long-lived storage connection; any other thread gets a connection of its
// own for the call.
namespace UserMgr {

// The client login check: a live user (type 0, not deleted) whose login
// matches ignoring case. For a local account (domainId -1) the password must
// match too; for a domain account the user must belong to that domain, and
// the password is not looked at here (see checkDomainPassword). Fills data
// and returns true when such a user exists; false otherwise and when the
// database cannot be had.
bool authenticateUser(const QString& login, const QString& password, int domainId, LoginData* data);

// Whether the directory of the domain with that id takes the password for
// the account. False for an unknown domain, an empty password, and whenever
// the directory cannot be asked (logged).
bool checkDomainPassword(qint64 domainId, const QString& accountName, const QString& password);

} // namespace UserMgr
