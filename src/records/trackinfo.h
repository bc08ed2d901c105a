#pragma once

#include <QString>

// One document version whose checking time a client reports ("track_info" of
// "command::send_tracking_key"), and the server's answer for it.
struct TrackInfo
{
    qint64 id = 0;        // the tracked document
    qint64 id_folder = 0; // the document or its nearest ancestor out of the start status
    qint64 id_status = 0; // that document's status
    qint32 time_checking = 0;
    qint16 version = 0;
    QString result; // "tracking_updated", "tracking_canceled" or "tracking_allowed"
};
