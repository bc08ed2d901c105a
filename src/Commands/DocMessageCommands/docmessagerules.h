#pragma once

#include <QString>

class SessionUserInfo;

// Who may reach a document's messages and its DVK checking record.
namespace DocMessageRules {

// "information::error" codes of the message commands: the user may not
// write or delete the message; the change could not be stored.
const int kNotPermitted = 12;
const int kNotStored = 4;

// The answer that refuses a request about the document: "command::delete_doc"
// when the documents cache does not hold it, "command::access_denied" when
// the user may not read it. Empty when the user may go on.
QString documentRefusal(qint64 docId, const SessionUserInfo& user);
// Whether the users cache holds the recipient as a live entry.
bool recipientExists(qint64 userId);
// An administrator of the messages (right 0, or right 15 that leads the
// checking): may write at any time, sees and deletes every message.
bool administers(const SessionUserInfo& user);
// Whether the user holds right 15 (an administrator does).
bool leadsChecking(qint64 userId);

} // namespace DocMessageRules
