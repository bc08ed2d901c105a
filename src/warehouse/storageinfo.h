#pragma once

#include <QString>

// One storage of the warehouse (a row of storages).
struct StorageInfo
{
    qint64 id = 0;
    QString name;
    int state = 1; // column active
    bool is_empty = true;
    quint64 timestamp = 0; // changes with every write; a change request must name it
};
