#pragma once

#include "records/historytypes.h"
#include "records/userinfo.h"

#include <QString>
#include <QStringList>

// One row of doc_history; the document id is the key it is kept under. Its
// types are named by HistoryTypes.
struct HistoryEntry : HistoryTypes
{
    // Check fields changed; conclusion created, deleted, edited.
    static bool isCheckType(int type)
    {
        return type == CheckFieldsChange || (type >= ConclusionCreated && type <= ConclusionEdited);
    }

    // The params column: the params joined with "##". A "##" inside a param
    // is written "\##" (one the caller escaped already stays as it is), and a
    // param that would fuse with the separator after it (it ends in a
    // backslash or a bare "#", or is empty before a "#") gets a blank at its
    // end, so splitParams always gives back as many params as were joined,
    // each in its own place.
    static QString joinParams(const QStringList& params);
    // The params of a stored column; empty for an empty or NULL column.
    static QStringList splitParams(const QString& column);

    qint64 user_id = 0;
    int type = 0;
    QString date; // "yyyyMMddhhmmss"
    QStringList params;
};

// An entry made ready for an answer: the user ids in its params replaced by
// names, and the record of its author.
struct HistoryItem
{
    int type = 0;
    QString date;
    QStringList params;
    UserInfo author; // the empty record for a user the users cache does not hold
};
