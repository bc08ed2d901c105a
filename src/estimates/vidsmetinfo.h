#pragma once

#include <QString>

class QSqlRecord;

// One estimate kind: a row of vid_smets. Documents name their kind by its id
// (documents.id_vid).
struct VidSmetInfo
{
    // Columns by name; is_deleted only when it holds exactly 1, a NULL column
    // reads as 0 or empty text.
    void fromSqlRecord(const QSqlRecord& record);

    qint64 id = 0;
    QString name;
    qint32 duration = 0;
    bool is_deleted = false; // hidden from the settings page
    qint32 ord = 0;          // display order, ascending
};
