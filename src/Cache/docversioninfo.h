#pragma once

#include "records/userinfo.h"

#include <QDateTime>
#include <QString>

// One version of one document, a row of doc_versions with the agreement
// result worked out from the document's approval stages.
struct DocVersionInfo
{
    // No agreement result.
    static const qint8 kNoAgreement = -2;

    qint64 author = 0;
    qint16 version = 0;
    qint16 rows = 0;   // rows of the version's estimate file
    qint8 type = -1;   // document kind
    qint8 res_agree = kNoAgreement;
    QString comment;
    QString extension;
    QString sum;
    QString num_invest;
    QString grounding;
    QString name_estimate;
    QString num_estimate;
    QString parent_vers;
    QDateTime date; // creation time
};

// A version with its author's record.
struct DocVersionAuthorInfo : DocVersionInfo
{
    UserInfo author_info; // the empty record for an unknown author
};
