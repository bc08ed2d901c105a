#pragma once

#include "Utils/Sql/paramslist.h"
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

    // The params column: the params joined with "##" as ParamsList::join
    // writes them, so a param holding "##" stays one param.
    static QString joinParams(const QStringList& params) { return ParamsList::join(params); }
    // The params of a stored column, their escapes kept; empty for an empty
    // or NULL column.
    static QStringList splitParams(const QString& column) { return ParamsList::split(column); }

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
