#pragma once

#include <QMap>
#include <QString>

class QDomDocument;
class QDomElement;
class QXmlStreamWriter;
class XmlTextWriter;

// The attribute values of a document travel as "attr_value" elements with the
// attributes attr_id and value, one per attribute, in ascending attribute id.
// The records write them, so they live here, beside the records' other XML
// forms.
namespace DocAttributeMgr {

// Appends one "attr_value" child per entry to parent; an empty map appends
// nothing.
void appendAttrValues(const QMap<qint64, QString>& values, QDomDocument& document,
                      QDomElement& parent);
// Writes one complete "attr_value" element per entry at the writer's position.
void writeAttrValues(const QMap<qint64, QString>& values, QXmlStreamWriter& writer);
void writeAttrValues(const QMap<qint64, QString>& values, XmlTextWriter& writer);
// The "attr_value" children of element, in document order, so a later element
// with the same attr_id wins; a missing or malformed attr_id reads as 0.
// Other children are ignored.
QMap<qint64, QString> readAttrValues(const QDomElement& element);
// Whether element has at most RequestList::kMaxEntries "attr_value" children:
// a request's values are measured so before they are read.
bool attrValuesFit(const QDomElement& element);

} // namespace DocAttributeMgr
