#pragma once

#include <QByteArray>
#include <QString>

struct DomainInfo;

// What the server asks of a domain's directory about one account.
namespace DomainDirectory {

// The filter that finds one account by its account name; %1 is the escaped
// name.
extern const char* const kAccountFilter;

// True when the directory of the domain knows exactly one account of that
// name and takes the password for it: the server binds with the domain's own
// account, finds the account's entry and binds as that entry. An empty
// password is never accepted. Each failed step writes one ":DC_Err: " line;
// no password is ever written.
bool checkPassword(const DomainInfo& domain, const QString& accountName, const QByteArray& password);

} // namespace DomainDirectory
