#pragma once

#include "records/userinfo.h"

#include <QDateTime>
#include <QString>

// One link that points to a document, as the document-info answer lists it.
struct DocLinkEntry
{
    qint64 id = 0; // the link document
    QString name;
    QString path;
    QString owner; // the display name of the link's owner
    QString date;  // the link's date as stored, "yyyyMMddhhmmss"
    int access = 0; // the requesting user's mask on the link
};

// One direct child of a document, with a copy of its owner's record.
struct DocAttachmentEntry
{
    qint64 id = 0;
    int type = 0; // the child's kind
    QString name;
    QString extension;
    UserInfo owner;
    QString desc;
    QDateTime date;
    QString path; // the child's path field as the cache holds it
};
