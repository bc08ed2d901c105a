/*
 * Gives the document manager its shared helpers: local time stamps, SQL text for ids, file removal
 * on the global thread pool, and the climb to an owning document. The climb reads parents from
 * DocumentsCache, so a move has to reach the cache first. The helpers keep no state of their own
 * between calls.
 */
#include "DocMgr/docmgrinternal.h"

#include "Cache/documentscache.h"
#include "logging.h"
#include "utils.h"

#include <QDateTime>
#include <QSet>
#include <QThreadPool>

namespace DocMgrInternal {

namespace {

const qint64 kTop = -1;

} // namespace

QString nowStamp()
{
    return QDateTime::currentDateTime().toString(QLatin1String(kStampFormat));
}

QString idCondition(qint64 id)
{
    return QStringLiteral("id=%1").arg(id);
}

QString joinIds(const QList<qint64>& ids)
{
    return Utils::joinNumbers(ids, QLatin1Char(','));
}

void removeFilesLater(const QStringList& files)
{
    if (files.isEmpty())
        return;
    QThreadPool::globalInstance()->start([files] { Utils::removeFiles(files); });
}

DocInfo nearestOwner(const DocInfo& start, const QList<int>& passedKinds)
{
    DocumentsCache* cache = DocumentsCache::instance();
    DocInfo owner = start;
    QSet<qint64> passed{owner.id};
    while (passedKinds.contains(owner.type)) {
        const qint64 parentId = owner.parent_id;
        DocInfo parent;
        // The climb also ends at the top, at a parent already passed (5 under 9 under 5 would
        // loop) or at one not cached; the last document reached is then the result, even though
        // its kind is among passedKinds.
        if (parentId == kTop || passed.contains(parentId) || !cache->getDocument(parentId, parent)) {
            LOG_ERR << "no document above" << start.id << "of another kind; taking" << owner.id;
            break;
        }
        passed.insert(parentId);
        owner = parent;
    }
    return owner;
}

} // namespace DocMgrInternal
