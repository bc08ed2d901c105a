#include "DocMgr/treehold.h"

#include "Cache/documentscache.h"

#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QObject>

namespace {

struct Held
{
    qint64 id = 0;
    TreeHold::Use use = TreeHold::Write;
};

// A deletion that waits: for the reads under way as it marked, or for
// another deletion; each known by its serial.
struct Waiter
{
    QSet<quint64> pending;
    QObject* context = nullptr;
    std::function<void()> ended;
};

// Every hold and every deletion's marks of the process. Holds and deletions
// draw their serials from one count, so that a wait names either. The mutex
// is taken before any cache's lock, never inside one.
struct Holds
{
    QMutex mutex;
    quint64 lastSerial = 0;
    QHash<quint64, Held> held;
    // Each marked id with the serial of the deletion that marked it; the
    // marks of two deletions never overlap.
    QHash<qint64, quint64> marked;
    QHash<quint64, Waiter> waiters;
};

Holds& holds()
{
    static Holds all;
    return all;
}

// A hold or a deletion has ended: the deletions that waited for it last go
// on. Under the mutex, so that a deletion cannot forget its wait, and its
// context with it, while its go-ahead is posted.
void ended(Holds& all, quint64 serial)
{
    for (auto it = all.waiters.begin(); it != all.waiters.end();) {
        if (it->pending.remove(serial) && it->pending.isEmpty()) {
            QMetaObject::invokeMethod(it->context, std::move(it->ended), Qt::QueuedConnection);
            it = all.waiters.erase(it);
        } else {
            ++it;
        }
    }
}

// Whether a read reaches into ids; a sub-tree's ids are looked up once per
// held document, however many read it.
class ReadReach
{
public:
    explicit ReadReach(const QSet<qint64>& ids)
        : m_ids(ids)
    {
    }

    bool into(const Held& held)
    {
        if (held.use == TreeHold::Write)
            return false;
        if (m_ids.contains(held.id))
            return true;
        if (held.use != TreeHold::ReadSubtree)
            return false;
        const auto known = m_subtrees.constFind(held.id);
        if (known != m_subtrees.cend())
            return *known;
        bool reaches = false;
        for (qint64 below : DocumentsCache::instance()->getSubtreeIds(held.id)) {
            if (m_ids.contains(below)) {
                reaches = true;
                break;
            }
        }
        m_subtrees.insert(held.id, reaches);
        return reaches;
    }

private:
    const QSet<qint64>& m_ids;
    QHash<qint64, bool> m_subtrees;
};

} // namespace

TreeHold::~TreeHold()
{
    release();
}

bool TreeHold::hold(qint64 id, Use use)
{
    if (id == DocumentsCache::TopFolder)
        return true;
    Holds& all = holds();
    const QMutexLocker lock(&all.mutex);
    DocInfo record;
    if (all.marked.contains(id) || !DocumentsCache::instance()->getDocument(id, record))
        return false;
    const quint64 serial = ++all.lastSerial;
    all.held.insert(serial, Held{id, use});
    m_held.append(serial);
    return true;
}

void TreeHold::release()
{
    if (m_held.isEmpty())
        return;
    Holds& all = holds();
    const QMutexLocker lock(&all.mutex);
    for (quint64 serial : qAsConst(m_held)) {
        all.held.remove(serial);
        ended(all, serial);
    }
    m_held.clear();
}

bool TreeHold::leavesOut(qint64 id) const
{
    Holds& all = holds();
    const QMutexLocker lock(&all.mutex);
    const auto mark = all.marked.constFind(id);
    if (mark == all.marked.cend())
        return false;
    quint64 read = 0;
    for (quint64 serial : m_held) {
        if (all.held.value(serial).use != Write)
            read = qMax(read, serial);
    }
    return read == 0 || *mark < read;
}

TreeHold::DeletionGate::DeletionGate()
    : m_lock(&holds().mutex)
{
}

bool TreeHold::DeletionGate::writesInto(const QSet<qint64>& ids) const
{
    for (const Held& held : qAsConst(holds().held)) {
        if (held.use == Write && ids.contains(held.id))
            return true;
    }
    return false;
}

TreeHold::Deletion::~Deletion()
{
    if (m_serial == 0)
        return;
    const QMutexLocker lock(&holds().mutex);
    releaseLocked();
}

TreeHold::Deletion::Standing TreeHold::Deletion::claim(const DeletionGate&, const QSet<qint64>& ids,
                                                       QObject* context, std::function<void()> ended)
{
    Q_ASSERT_X(m_serial == 0, "TreeHold::Deletion::claim", "a claim is released before the next");
    Holds& all = holds();
    m_serial = ++all.lastSerial;
    Waiter waiter{{}, context, std::move(ended)};
    for (qint64 id : ids) {
        const auto other = all.marked.constFind(id);
        if (other != all.marked.cend())
            waiter.pending.insert(*other);
    }
    if (!waiter.pending.isEmpty()) {
        all.waiters.insert(m_serial, std::move(waiter));
        return AnotherDeletion;
    }

    all.marked.reserve(all.marked.size() + ids.size());
    for (qint64 id : ids)
        all.marked.insert(id, m_serial);
    m_marked = ids;
    // Only the reads under way now: those granted from here on leave the
    // marked documents out, so the wait ends with the copies already begun.
    ReadReach reach(ids);
    for (auto it = all.held.cbegin(); it != all.held.cend(); ++it) {
        if (reach.into(*it))
            waiter.pending.insert(it.key());
    }
    if (waiter.pending.isEmpty())
        return Clear;
    all.waiters.insert(m_serial, std::move(waiter));
    return ReadsUnderWay;
}

void TreeHold::Deletion::release(const DeletionGate&)
{
    releaseLocked();
}

void TreeHold::Deletion::releaseLocked()
{
    if (m_serial == 0)
        return;
    Holds& all = holds();
    for (qint64 id : qAsConst(m_marked))
        all.marked.remove(id);
    m_marked.clear();
    all.waiters.remove(m_serial);
    const quint64 serial = m_serial;
    m_serial = 0;
    ended(all, serial);
}
