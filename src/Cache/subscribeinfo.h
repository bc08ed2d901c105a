#pragma once

#include "records/userinfo.h"

#include <QtGlobal>

class QSqlRecord;

// One user's subscription to a document (a row of subscribe). The documents
// cache stores it under the document's id. The default record stands for "no
// subscription".
struct SubscribeInfo
{
    // Bits of mask_subscribe.
    enum Mask : qint8 {
        Changes = 1,
        Check = 2,
    };
    static constexpr qint16 kAllChanges = 0x7fff;

    // The subscription a row of subscribe holds.
    static SubscribeInfo fromSqlRecord(const QSqlRecord& record);

    qint64 id_user = 0;
    qint16 mask_types_changes = kAllChanges;
    qint8 mask_subscribe = -1;
    qint8 auto_subscribe = 0;
};

// One subscriber of a document as a subscription request or a document
// answer carries it, with a copy of the subscriber's user record.
struct SubscriberEntry
{
    // Bits of flags.
    enum Flag : quint8 {
        // The subscriber lacks right 24, which hides the History tab.
        SeesHistory = 1,
        // The subscriber holds right 13, 12, 6, 15 or 0 and so takes part in
        // checking.
        TakesPartInChecking = 2,
    };

    qint64 doc_id = -1;
    qint16 mask_types_changes = SubscribeInfo::kAllChanges;
    qint8 mask_subscribe = -1;
    qint32 user_id = 0;
    quint8 flags = 0;
    qint8 auto_subscribe = 0;
    UserInfo user;
};
