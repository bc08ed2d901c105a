#include "uploadslot.h"

#include "serversettings.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStorageInfo>

namespace {

const qint64 kMebibyte = 1024 * 1024;

struct Uploads
{
    QMutex mutex;
    QHash<QString, int> perSession;
    qint64 unwritten = 0;
};

Uploads& uploads()
{
    static Uploads shared;
    return shared;
}

} // namespace

UploadSlot::~UploadSlot()
{
    release();
}

UploadSlot::Result UploadSlot::take(const QString& session, qint64 size, qint64 room, int maxPerSession)
{
    release();
    Uploads& all = uploads();
    QMutexLocker lock(&all.mutex);
    if (all.perSession.value(session) >= maxPerSession)
        return TooManyUploads;
    // Two uploads that each fit alone must not both be let in when together
    // they fill the volume.
    if (size > room - all.unwritten)
        return NoRoom;
    ++all.perSession[session];
    all.unwritten += size;
    m_session = session;
    m_unwritten = size;
    m_taken = true;
    return Taken;
}

void UploadSlot::wrote(qint64 bytes)
{
    if (!m_taken)
        return;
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

// A folder not made yet is on the volume of its nearest existing parent.
qint64 UploadSlot::roomIn(const QString& dir)
{
    QFileInfo folder(dir);
    while (!folder.exists() && !folder.isRoot() && folder.absolutePath() != folder.absoluteFilePath())
        folder.setFile(folder.absolutePath());
    const QStorageInfo volume(folder.absoluteFilePath());
    if (!volume.isValid())
        return -1;
    return volume.bytesAvailable() - ServerSettings::getUploadFreeSpaceReserveMb() * kMebibyte;
}
