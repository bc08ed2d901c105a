#include "DocMgr/treehold.h"

#include "Cache/documentscache.h"

#include <QHash>
#include <QMutex>

namespace {

// Every hold of the process, by id, each counted as often as it is held.
// The mutex is taken before any cache's lock, never inside one.
struct Holds
{
    QMutex mutex;
    QHash<qint64, int> documents;
    QHash<qint64, int> subtrees;
};

Holds& holds()
{
    static Holds all;
    return all;
}

QHash<qint64, int>& table(Holds& all, TreeHold::Reach reach)
{
    return reach == TreeHold::Subtree ? all.subtrees : all.documents;
}

void drop(QHash<qint64, int>& counts, qint64 id)
{
    const auto it = counts.find(id);
    if (it != counts.end() && --*it <= 0)
        counts.erase(it);
}

} // namespace

TreeHold::~TreeHold()
{
    release();
}

bool TreeHold::hold(qint64 id, Reach reach)
{
    if (id == DocumentsCache::TopFolder)
        return true;
    Holds& all = holds();
    const QMutexLocker lock(&all.mutex);
    DocInfo record;
    if (!DocumentsCache::instance()->getDocument(id, record))
        return false;
    ++table(all, reach)[id];
    m_held.append({id, reach});
    return true;
}

void TreeHold::release()
{
    if (m_held.isEmpty())
        return;
    Holds& all = holds();
    const QMutexLocker lock(&all.mutex);
    for (const auto& held : qAsConst(m_held))
        drop(table(all, held.second), held.first);
    m_held.clear();
}

TreeHold::DeletionGate::DeletionGate()
    : m_lock(&holds().mutex)
{
}

bool TreeHold::DeletionGate::touchesHeld(const QSet<qint64>& ids) const
{
    const Holds& all = holds();
    for (auto it = all.documents.cbegin(); it != all.documents.cend(); ++it) {
        if (ids.contains(it.key()))
            return true;
    }
    DocumentsCache* cache = DocumentsCache::instance();
    for (auto it = all.subtrees.cbegin(); it != all.subtrees.cend(); ++it) {
        if (ids.contains(it.key()))
            return true;
        for (qint64 below : cache->getSubtreeIds(it.key())) {
            if (ids.contains(below))
                return true;
        }
    }
    return false;
}
