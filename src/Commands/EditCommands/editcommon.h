#pragma once

#include "SQL/queuedwrite.h"
#include "records/docchangeinfo.h"

#include <QList>
#include <QString>

class Command;
class QDomElement;
class SessionUserInfo;
struct QMetaObject;

// What the commands that change documents share.
namespace EditCommon {

// "yyyyMMddhhmmss" of now.
QString nowStamp();
// A value for history params: they are later joined with "##", so a "##"
// inside a value is written "\##".
QString escapeParam(const QString& value);
// The document's path below the session's root, without a trailing "/";
// empty when the chain up from it breaks.
QString userPath(qint64 id, const SessionUserInfo& user);
// Whether a permission mask grants the bit: -1 (not in the tree) and 255
// (the unknown document as clients knew it) grant nothing.
bool grants(int mask, int bit);
// The low eight bits of the user's mask, as the clients see it.
int clientMask(int mask);
// The answer to a write the store did not take.
QString notStored();
// The "doc_changeset" children of the request, from the first through its
// siblings of that name, in order.
QList<DocChangeInfo> readChangeSet(const QDomElement& request);
// Whether the request's "doc_changeset" children are within their bound
// (RequestList); counted, not read.
bool changeSetFits(const QDomElement& request);
// What a factory builds in place of the command for a request whose list is
// past its bound: answered as a write the store did not take.
Command* refusedRequest(const QMetaObject& command);

} // namespace EditCommon
