#pragma once

#include <QString>

class QDomElement;

// One entry of the materials catalogue (a row of materials).
struct MaterialInfo
{
    // "id", "code", "name", "producer", "unit", "price", "timestamp", each only
    // when set (not 0, not empty).
    void toXml(QDomElement& element) const;

    qint64 id = 0;
    QString code;
    QString name;
    QString producer;
    QString unit;
    double price = 0;
    quint64 timestamp = 0;
};
