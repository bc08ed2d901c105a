#pragma once

#include <QString>

class QDomElement;
class QSqlRecord;

// One entry of the materials catalogue (a row of materials).
struct MaterialInfo
{
    // "id", "code", "name", "producer", "unit", "price", "timestamp", each only
    // when set (not 0, not empty).
    void toXml(QDomElement& element) const;
    // The same seven attributes; an absent one reads empty or 0.
    void fromXml(const QDomElement& element);
    // Appends the columns id, code, name, producer, unit, price, timestamp:
    // all of them with allFields (an update then clears what the material
    // lacks), else only the set ones (an insert leaves the rest NULL).
    void toSqlRecord(QSqlRecord& record, bool allFields) const;
    // The fields whose columns the record holds; NULL reads empty or 0.
    void fromSqlRecord(const QSqlRecord& record);

    bool operator==(const MaterialInfo& other) const;
    bool operator!=(const MaterialInfo& other) const { return !(*this == other); }

    qint64 id = 0;
    QString code;
    QString name;
    QString producer;
    QString unit;
    double price = 0;
    quint64 timestamp = 0;
};
