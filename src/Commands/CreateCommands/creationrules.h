#pragma once

#include "records/docinfo.h"

#include <QString>

class SessionUserInfo;
class TreeHold;

// What the commands that add to the tree have in common: who may add under
// a folder, and the answer when the store refuses the new item.
namespace CreationRules {

// "information::error" codes of these commands.
const int kUnknownDocument = 4; // also: the store refused the write
const int kNotStored = kUnknownDocument;

// The folder that receives a new item: the cached record, or for the top of
// the tree (-1) a record that holds only that id, so that the root's mask
// decides. False when parentId names no cached document.
bool readParent(qint64 parentId, DocInfo* parent);
// The refusal for a parent that is not there, or for a creator without a
// user: perms -1 and the inherit flag of an empty record.
QString missingParent(qint64 parentId);
// The refusal when the user's mask on the parent lacks the write bit (or
// is the unknown-document -1); empty when the user may add there.
QString writeRefusal(const DocInfo& parent, const SessionUserInfo& user);
// The three tests in their order for a creator userId: a user, a parent
// that is there, the write bit. Empty when all pass; parent then holds the
// folder's record, and hold holds the folder until the caller has queued
// its write, so that no deletion takes the folder in between.
QString parentRefusal(qint64 userId, qint64 parentId, const SessionUserInfo& user, DocInfo* parent,
                      TreeHold& hold);

// The answer to a write that the store refused.
QString notStored();

// Now, as the documents' dates are stored: "yyyyMMddhhmmss".
QString nowStamp();

// The mask of the user on the document, as the answers carry it.
qint8 accessOf(qint64 docId, const SessionUserInfo& user);

} // namespace CreationRules
