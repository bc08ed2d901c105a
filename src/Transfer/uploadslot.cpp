/*
 * Books uploads against two process-wide records, each behind its own mutex: the counts of uploads
 * and unwritten bytes, and the list of borrowers. take() checks both limits and books the place
 * under one lock, wrote() moves bytes out of the announced sum, and release() returns whatever is
 * left. The volume queries keep no state and ask the system on each call.
 */
#include "uploadslot.h"

#include "serversettings.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStorageInfo>

#include <algorithm>
#include <vector>

#include <sys/stat.h>

namespace {

const qint64 kMebibyte = 1024 * 1024;

struct Uploads
{
    QMutex mutex;
    QHash<QString, int> perSession;
    // Sum of m_unwritten over the slots now taken.
    qint64 unwritten = 0;
};

Uploads& uploads()
{
    static Uploads shared;
    return shared;
}

// Apart from the counts: a borrower asks them while it is called.
struct Borrowers
{
    QMutex mutex;
    std::vector<UploadSlot::Borrower*> all;
};

Borrowers& borrowers()
{
    static Borrowers shared;
    return shared;
}

QString existingFolderOf(const QString& dir)
{
    // Climbs to the nearest folder that exists: for /data/a/b with only /data present it gives
    // /data. The last condition ends the loop when a path has no parent left.
    QFileInfo folder(dir);
    while (!folder.exists() && !folder.isRoot() && folder.absolutePath() != folder.absoluteFilePath())
        folder.setFile(folder.absolutePath());
    return folder.absoluteFilePath();
}

} // namespace

UploadSlot::~UploadSlot()
{
    release();
}

UploadSlot::Result UploadSlot::take(const QString& session, qint64 size, qint64 room, int maxPerSession)
{
    // Must come before the lock, as release() takes the same non-recursive mutex. A slot taken
    // again thus doesn't count against itself, and after a refusal it holds nothing.
    release();
    Uploads& all = uploads();
    QMutexLocker lock(&all.mutex);
    if (all.perSession.value(session) >= maxPerSession)
        return TooManyUploads;
    // Two uploads that each fit alone must not both be let in when together
    // they fill the volume.
    if (size > room - all.unwritten)
        return NoRoom;
    // With room 100 and 70 unwritten elsewhere, a size of 30 gets here and 31 does not.
    ++all.perSession[session];
    all.unwritten += size;
    m_session = session;
    m_unwritten = size;
    m_taken = true;
    // Released first because a borrower may call unwrittenBytes() from giveBack(), which would
    // deadlock on this mutex.
    lock.unlock();
    Borrowers& known = borrowers();
    // Held during the calls, so removeBorrower() waits for them to end; giveBack() must not add or
    // remove borrowers itself.
    QMutexLocker called(&known.mutex);
    for (Borrower* borrower : known.all)
        borrower->giveBack();
    return Taken;
}

void UploadSlot::wrote(qint64 bytes)
{
    if (!m_taken)
        return;
    // Capped so that writing more than announced cannot eat into other uploads' bytes: of 10
    // announced, writes of 4 and 8 take off 4 and 6.
    const qint64 done = qMin(bytes, m_unwritten);
    Uploads& all = uploads();
    QMutexLocker lock(&all.mutex);
    m_unwritten -= done;
    all.unwritten -= done;
}

void UploadSlot::release()
{
    if (!m_taken)
        return;
    Uploads& all = uploads();
    QMutexLocker lock(&all.mutex);
    auto count = all.perSession.find(m_session);
    // Dropping the entry at zero keeps the hash from growing with every session ever seen.
    if (count != all.perSession.end() && --count.value() <= 0)
        all.perSession.erase(count);
    all.unwritten -= m_unwritten;
    m_unwritten = 0;
    m_taken = false;
}

int UploadSlot::uploadsOf(const QString& session)
{
    Uploads& all = uploads();
    QMutexLocker lock(&all.mutex);
    return all.perSession.value(session);
}

qint64 UploadSlot::unwrittenBytes()
{
    Uploads& all = uploads();
    QMutexLocker lock(&all.mutex);
    return all.unwritten;
}

qint64 UploadSlot::availableIn(const QString& dir)
{
    const QStorageInfo volume(existingFolderOf(dir));
    return volume.isValid() ? volume.bytesAvailable() : -1;
}

qint64 UploadSlot::reserveBytes()
{
    return ServerSettings::getUploadFreeSpaceReserveMb() * kMebibyte;
}

bool UploadSlot::sameVolume(const QString& dir, const QString& other)
{
    struct stat one = {};
    struct stat two = {};
    // Equal device numbers mean one volume; if either folder cannot be examined, the answer is
    // false.
    return ::stat(QFile::encodeName(existingFolderOf(dir)).constData(), &one) == 0
           && ::stat(QFile::encodeName(existingFolderOf(other)).constData(), &two) == 0 && one.st_dev == two.st_dev;
}

void UploadSlot::addBorrower(Borrower* borrower)
{
    Borrowers& known = borrowers();
    QMutexLocker lock(&known.mutex);
    known.all.push_back(borrower);
}

void UploadSlot::removeBorrower(Borrower* borrower)
{
    Borrowers& known = borrowers();
    QMutexLocker lock(&known.mutex);
    known.all.erase(std::remove(known.all.begin(), known.all.end(), borrower), known.all.end());
}

qint64 UploadSlot::borrowedOn(const QString& dir)
{
    Borrowers& known = borrowers();
    QMutexLocker lock(&known.mutex);
    qint64 bytes = 0;
    for (const Borrower* borrower : known.all)
        bytes += borrower->borrowedOn(dir);
    return bytes;
}
