#pragma once

#include <QString>

class QDomElement;

// One storage of the warehouse (a row of storages).
struct StorageInfo
{
    // "id", "name", "state" (1 when absent), "is_empty" (true unless its
    // number is not 1; 1 when absent) and "timestamp" of a request element.
    void fromXml(const QDomElement& element);

    bool operator==(const StorageInfo& other) const;
    bool operator!=(const StorageInfo& other) const { return !(*this == other); }

    qint64 id = 0;
    QString name;
    int state = 1; // column active
    bool is_empty = true;
    quint64 timestamp = 0; // changes with every write; a change request must name it
};
