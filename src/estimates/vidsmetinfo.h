#pragma once

#include <QString>

class QDomElement;
class QSqlRecord;

// One estimate kind: a row of vid_smets. Documents name their kind by its id
// (documents.id_vid).
struct VidSmetInfo
{
    // Columns by name; is_deleted only when it holds exactly 1, a NULL column
    // reads as 0 or empty text.
    void fromSqlRecord(const QSqlRecord& record);
    // Only "name" and "duration" travel in XML; a missing name reads as empty
    // text, a missing or non-numeric duration as 0, the other fields stay.
    void toXml(QDomElement& element) const;
    void fromXml(const QDomElement& element);

    // ord is left out: it is display order, not part of what a kind is.
    bool operator==(const VidSmetInfo& other) const;
    bool operator!=(const VidSmetInfo& other) const { return !(*this == other); }

    qint64 id = 0;
    QString name;
    qint32 duration = 0;
    bool is_deleted = false; // hidden from the settings page
    qint32 ord = 0;          // display order, ascending
};
