#pragma once

#include "DocAttributeMgr/docattributeinfo.h"

#include <QList>
#include <QMap>
#include <QString>

class QDomDocument;
class QDomElement;
class QSqlDatabase;
class QXmlStreamWriter;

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

} // namespace DocAttributeMgr
