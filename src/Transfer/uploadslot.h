#pragma once

#include <QString>
#include <QtGlobal>

// A place among the uploads under way, process-wide: the uploads one
// session has open and the bytes they have announced and not yet written.
// Uploads run on the file channel's connection threads, so the shared
// counts are kept under one lock. The place is given back by release() or
// by the destructor, however the upload ends.
class UploadSlot
{
public:
    enum Result {
        Taken,
        TooManyUploads, // the session holds its maximum already
        NoRoom,         // the volume cannot take the announced size
    };

    UploadSlot() = default;
    ~UploadSlot();
    UploadSlot(const UploadSlot&) = delete;
    UploadSlot& operator=(const UploadSlot&) = delete;

    // Takes a place for session when it holds fewer than maxPerSession and
    // size fits in room (the bytes the volume may still take) once the
    // unwritten bytes of every other upload are counted.
    Result take(const QString& session, qint64 size, qint64 room, int maxPerSession);
    // Bytes of this upload now on disk: no longer counted as announced.
    void wrote(qint64 bytes);
    void release();

    // Uploads the session has under way.
    static int uploadsOf(const QString& session);
    // Bytes announced by the uploads under way and not written yet.
    static qint64 unwrittenBytes();
    // The bytes uploads into dir may still take: the free space of its
    // volume less the reserve (upload_free_space_reserve_mb) that keeps the
    // databases and logs writable; -1 when the volume cannot be read.
    static qint64 roomIn(const QString& dir);

private:
    QString m_session;
    qint64 m_unwritten = 0;
    bool m_taken = false;
};
