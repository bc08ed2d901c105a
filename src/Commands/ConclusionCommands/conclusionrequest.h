#pragma once

#include "DocMgr/docmgr.h"
#include "records/conclusioninfo.h"

#include <QList>
#include <QString>
#include <QStringList>

class Command;
class QDomElement;
struct QMetaObject;

// How the conclusion requests are read. Nothing is checked here: missing
// attributes read as empty text, numbers that do not convert as 0, lists
// are split at ";" keeping empty pieces, children are read in document
// order.
namespace ConclusionRequest {

// "command::create_conclusion": parent_id, name, extension, mail_list and
// the "reconc_info" children; id 0, no date yet.
ConclusionInfo readCreate(const QDomElement& request);
// "removed_recons", the "created_recon" and the "change_info" children of
// "command::edit_conclusion".
DocMgr::ConclusionEdit readEdit(const QDomElement& request);
// The approver entries carried as children named tag.
QList<ReconcilementInfo> readEntries(const QDomElement& request, const QString& tag);
// A ";"-joined list of addresses, empty pieces kept.
QStringList splitAddresses(const QString& text);
// Whether the lists of a conclusion request are within their bound
// (RequestList): its children, and its ";"-joined lists (the address lists
// and removed approvers, and the new values of its changes, which may be
// address lists) together. They are counted, not read.
bool listsFit(const QDomElement& request);
// What the command channel's factories build in place of the command for a
// request whose lists do not fit: answered as a write not stored.
Command* refusedRequest(const QMetaObject& command);

} // namespace ConclusionRequest
