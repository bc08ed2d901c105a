#pragma once

#include "DocAttributeMgr/docattributeinfo.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>

class SQLCommand;
class SqlGroupCommand;

// The writes of attribute definitions and of documents' attribute values.
// They correct the caches once written, so they sit above the caches, with
// the document manager; the definitions and their load stay in
// DocAttributeMgr/docattributemgr.h.
namespace DocAttributeMgr {

// --- Definitions, changed by the administration tools ---
// Each works on a connection of its own to the storage file (not created
// when missing: "db==0" and false) in one transaction, and asks the running
// service to reload its attributes cache once the change is committed. A
// statement that fails rolls the whole change back: false, nothing changed,
// no reload asked.

// The definition and its predefined values get the next free ids (the
// record carries them afterwards).
bool addAttribute(DocAttributeInfo& attribute);
// The row of attribute.id; with replaceValues the predefined values are
// replaced by the record's (with new ids), else they stay.
bool editAttribute(DocAttributeInfo& attribute, bool replaceValues);
// The definition with its predefined values and every document's value of
// it, so that an attribute added later under the same id starts empty.
bool removeAttribute(qint64 attrId);
// Whether a document holds a value of the attribute; true when it cannot be
// told (no connection), so that the caller asks before removing.
bool isAttributeUsed(qint64 attrId);

// How the reload of the running service's attributes cache is asked for.
// The program installs the control code sent to the installed service (which
// does nothing when none runs); tests put a recorder here. With none
// installed the change is committed and no reload is asked.
using ReloadRequest = std::function<void()>;
void setReloadRequest(ReloadRequest request);

// --- Values of documents, written by the service ---

// The REPLACE into doc_attr_values of each value, in ascending attribute id;
// the attributes cache takes the values at once.
QList<SQLCommand*> attrValueWrites(qint64 docId, const QMap<qint64, QString>& values);
// attrValueWrites into the group, or, with none, queued as one transaction
// and waited for; false when that write failed (the document's values are
// then read again).
bool storeAttrValues(qint64 docId, const QMap<qint64, QString>& values, SqlGroupCommand* group = nullptr);
// The value of a system attribute of an estimate (kind 2) mirrored into the
// column of the estimate's statement row of its last version, through the
// SQL command queue. True when there is nothing to mirror (not cached,
// another kind, no such attribute, not a system attribute).
bool syncSystemAttribute(qint64 docId, qint64 attrId, const QString& value);

} // namespace DocAttributeMgr
