#pragma once

#include <QString>
#include <QtGlobal>

// A place among the uploads under way, process-wide: the uploads one
// session has open and the bytes they have announced and not yet written.
// Uploads run on the file channel's connection threads, so the shared
// counts are kept under one lock. The place is given back by release() or
// by the destructor, however the upload ends.
//
// Work for outsiders may borrow the uploads' room (the SOAP answers'
// spools): what it holds on the volume counts as an upload's room, and an
// upload let in tells it to give back what the volume then lacks. A user's
// upload so never waits for, nor is refused for, an outsider's work.
class UploadSlot
{
public:
    enum Result {
        Taken,
        TooManyUploads, // the session holds its maximum already
        NoRoom,         // the volume cannot take the announced size
    };

    // Installed by the layer that borrows (above this one).
    class Borrower
    {
    public:
        virtual ~Borrower() = default;
        // Bytes it holds on dir's volume, all of which it gives back.
        virtual qint64 borrowedOn(const QString& dir) const = 0;
        // The volume may keep less free than the reserve and the uploads
        // under way: give back, soon and without waiting here, until it
        // does. Called from the uploads' threads.
        virtual void giveBack() = 0;
    };
    // Not called once removeBorrower() has returned.
    static void addBorrower(Borrower* borrower);
    static void removeBorrower(Borrower* borrower);
    // What the borrowers hold on dir's volume.
    static qint64 borrowedOn(const QString& dir);

    UploadSlot() = default;
    ~UploadSlot();
    UploadSlot(const UploadSlot&) = delete;
    UploadSlot& operator=(const UploadSlot&) = delete;

    // Takes a place for session when it holds fewer than maxPerSession and
    // size fits in room (the bytes the volume may still take, what the
    // borrowers hold included) once the unwritten bytes of every other
    // upload are counted; the borrowers are then told to give back.
    Result take(const QString& session, qint64 size, qint64 room, int maxPerSession);
    // Bytes of this upload now on disk: no longer counted as announced.
    void wrote(qint64 bytes);
    void release();

    // Uploads the session has under way.
    static int uploadsOf(const QString& session);
    // Bytes announced by the uploads under way and not written yet.
    static qint64 unwrittenBytes();
    // The free space of dir's volume (a folder not made yet is on its
    // nearest existing parent's); -1 when it cannot be read.
    static qint64 availableIn(const QString& dir);
    // What uploads leave free on the volume (upload_free_space_reserve_mb),
    // so that the databases and logs stay writable.
    static qint64 reserveBytes();
    static bool sameVolume(const QString& dir, const QString& other);

private:
    QString m_session;
    qint64 m_unwritten = 0;
    bool m_taken = false;
};
