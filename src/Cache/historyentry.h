#pragma once

#include "records/userinfo.h"

#include <QString>
#include <QStringList>

// One row of doc_history; the document id is the key it is kept under.
struct HistoryEntry
{
    // The history types: column type of doc_history and the news item's
    // action. The params of each are described where it is recorded.
    enum Type {
        NewVersion = 1,
        VersionDownload = 2,
        PasswordChange = 3,
        NewAttachmentVersion = 4, // recorded on the attachment's owner
        AttachmentDeleted = 5,
        AttachmentEdit = 6,
        AttachmentDownload = 7,
        Edit = 8,
        PermissionsChange = 9,
        InheritanceOn = 10,
        CheckFieldsChange = 11,
        ConclusionCreated = 14,
        ConclusionDeleted = 15,
        ConclusionEdited = 16,
        SubscriptionsChange = 17,
        VersionCommentChange = 18,
        Move = 19,
    };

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
