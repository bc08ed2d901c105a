#pragma once

#include "DocAttributeMgr/docattributeinfo.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>

class QDomDocument;
class QDomElement;
class QSqlDatabase;
class QXmlStreamWriter;
class SQLCommand;
class SqlGroupCommand;

// The attribute values of a document travel as "attr_value" elements with the
// attributes attr_id and value, one per attribute, in ascending attribute id.
namespace DocAttributeMgr {

// Every definition with its predefined values, in ascending id; a value row
// whose attribute is not defined is dropped. With no connection ("db==0"),
// or when a read fails, an empty list and *ok (when given) false.
QList<DocAttributeInfo> loadAttributes(QSqlDatabase* db, bool* ok = nullptr);

// Appends one "attr_value" child per entry to parent; an empty map appends
// nothing.
void appendAttrValues(const QMap<qint64, QString>& values, QDomDocument& document,
                      QDomElement& parent);
// Writes one complete "attr_value" element per entry at the writer's position.
void writeAttrValues(const QMap<qint64, QString>& values, QXmlStreamWriter& writer);
// The "attr_value" children of element, in document order, so a later element
// with the same attr_id wins; a missing or malformed attr_id reads as 0.
// Other children are ignored.
QMap<qint64, QString> readAttrValues(const QDomElement& element);

// Each number followed by the separator ([1, 2] with ";" gives "1;2;"); an
// empty list gives an empty text.
QString joinIds(const QList<int>& ids, const QString& separator);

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

// How the reload of the running service's attributes cache is asked for:
// by default the control code sent to the installed service, which does
// nothing when none runs. Tests put a recorder here; null restores it.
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
