#pragma once

#include <QString>
#include <QStringList>

// One lot of a getLotInfo answer.
struct LotInfoEntry
{
    QString folderId;  // the lot's folder in the documents table; empty when none was found
    QString lotNumber; // the digits of one LOT of the request
    QString path;      // the folder's path in the tree
    QStringList docNames; // the documents under the folder, "name.extension"
};
