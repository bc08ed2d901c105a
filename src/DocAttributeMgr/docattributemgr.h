#pragma once

#include "DocAttributeMgr/docattributeinfo.h"
#include "records/attrvaluesxml.h"

#include <QList>
#include <QMap>
#include <QString>

class QSqlDatabase;

// The attribute values of a document travel as "attr_value" elements with the
// attributes attr_id and value, one per attribute, in ascending attribute id.
namespace DocAttributeMgr {

// Every definition with its predefined values, in ascending id; a value row
// whose attribute is not defined is dropped. With no connection ("db==0"),
// or when a read fails, an empty list and *ok (when given) false.
QList<DocAttributeInfo> loadAttributes(QSqlDatabase* db, bool* ok = nullptr);

// Each number followed by the separator ([1, 2] with ";" gives "1;2;"); an
// empty list gives an empty text.
QString joinIds(const QList<int>& ids, const QString& separator);

} // namespace DocAttributeMgr
