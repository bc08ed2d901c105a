#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

class QSqlRecord;

// One predefined value of an attribute: a row of attr_values.
struct AttrValueInfo
{
    // Columns id, attr_id, value and desc.
    void fromSqlRecord(const QSqlRecord& record);

    qint64 id = 0;
    qint64 attr_id = 0; // the owning definition
    QString value;
    QString desc;
};

// One attribute definition: a row of doc_attributes with its predefined
// values. Copied whole.
class DocAttributeInfo
{
public:
    // The doc_attributes columns; the predefined values are left as they are.
    // A flag is set only by the stored text "1"; doc_types skips empty pieces
    // and reads other non-numbers as 0; params keeps empty pieces, so an empty
    // column gives one empty text.
    void fromSqlRecord(const QSqlRecord& record);
    // The stored forms of every doc_attributes column but id, in the order
    // the table is written: flags "1"/"0", doc_types "3;5;", params joined
    // by ";".
    void toSqlFields(QStringList& names, QVariantList& values) const;

    qint64 id = 0;
    bool is_active = false;
    bool save_last_val = false;
    bool use_in_search = false;
    bool show_in_columns = false;
    QString name;
    QString desc;
    QString def_val;
    int type = 0; // 0 string, 1 list, 2 counter, 3 integer, 4 rational, 5 date
    QList<int> doc_types;
    QStringList params;
    QList<AttrValueInfo> values;
};
