// The documents cache: conclusions and their approvals.
#include "Cache/documentscache.h"

namespace {

// The stored record carries no approvals; a copy handed out keeps the
// caller's list unless the operation fills it.
void copyRecord(const ConclusionInfo& stored, ConclusionInfo& conclusion)
{
    // The assignment overwrites the whole record, so the caller's list is swapped out first and
    // back in afterwards, without copying its elements.
    QList<ReconcilementInfo> kept;
    kept.swap(conclusion.reconcilements);
    conclusion = stored;
    conclusion.reconcilements.swap(kept);
}

// Keys the approvals by user: of two with the same user_id, the later in the list wins. Lists read
// back from the map come in ascending user_id, not in the order given here.
QMap<qint64, ReconcilementInfo> byUser(const QList<ReconcilementInfo>& reconcilements)
{
    QMap<qint64, ReconcilementInfo> map;
    for (const ReconcilementInfo& reconcilement : reconcilements)
        map.insert(reconcilement.user_id, reconcilement);
    return map;
}

ConclusionInfo withoutApprovals(const ConclusionInfo& conclusion)
{
    ConclusionInfo stored = conclusion;
    stored.reconcilements.clear();
    return stored;
}

} // namespace

// The id comes from the counter addDocument also draws on, so a new conclusion and a new document
// get different ids. It is written back into the caller's record.
void DocumentsCache::addConclusion(ConclusionInfo& conclusion)
{
    DataLock lock;
    conclusion.id = ++content.lastDocId;
    content.conclusions.insert(conclusion.id, withoutApprovals(conclusion));
    content.conclusionsByParent.insert(conclusion.parent_id, conclusion.id);
    if (!conclusion.reconcilements.isEmpty())
        content.reconcilements.insert(conclusion.id, byUser(conclusion.reconcilements));
}

void DocumentsCache::updateConclusion(qint64 id, const ConclusionInfo& conclusion)
{
    DataLock lock;
    content.conclusions.insert(id, withoutApprovals(conclusion));
    // Without this removal, an update with an empty list would leave the earlier approvals in
    // place.
    content.reconcilements.remove(id);
    if (!conclusion.reconcilements.isEmpty())
        content.reconcilements.insert(id, byUser(conclusion.reconcilements));
}

void DocumentsCache::removeConclusions(const QList<qint64>& ids)
{
    DataLock lock;
    for (qint64 id : ids) {
        // Copied before the removal because parent_id is still needed to find the index entry.
        // That entry is removed by key and value, so the parent's other conclusions stay indexed.
        const ConclusionInfo stored = content.conclusions.value(id);
        content.conclusions.remove(id);
        content.reconcilements.remove(id);
        content.conclusionsByParent.remove(stored.parent_id, stored.id);
    }
}

// Replaces an existing approval only: a user who is not among the conclusion's approvals is not
// added, and the result is false.
bool DocumentsCache::setReconcilement(qint64 conclusionId, const ReconcilementInfo& reconcilement)
{
    DataLock lock;
    const auto approvals = content.reconcilements.find(conclusionId);
    if (approvals == content.reconcilements.end() || !approvals->contains(reconcilement.user_id))
        return false;
    approvals->insert(reconcilement.user_id, reconcilement);
    return true;
}

bool DocumentsCache::getConclusion(qint64 id, ConclusionInfo& conclusion) const
{
    DataLock lock;
    const auto it = content.conclusions.constFind(id);
    if (it == content.conclusions.cend())
        return false;
    copyRecord(*it, conclusion);
    return true;
}

bool DocumentsCache::getConclusionWithReconcilements(qint64 id, ConclusionInfo& conclusion) const
{
    DataLock lock;
    const auto it = content.conclusions.constFind(id);
    if (it == content.conclusions.cend())
        return false;
    conclusion = *it;
    // A conclusion without approvals has no entry here; value() then gives an empty map, so the
    // caller's old list is still replaced, by an empty one.
    conclusion.reconcilements = content.reconcilements.value(id).values();
    return true;
}

QList<ReconcilementInfo> DocumentsCache::getReconcilements(qint64 conclusionId) const
{
    DataLock lock;
    return content.reconcilements.value(conclusionId).values();
}

QList<qint64> DocumentsCache::getDocConclusions(qint64 docId) const
{
    DataLock lock;
    return content.conclusionsByParent.values(docId);
}

QList<ConclusionInfo> DocumentsCache::getDocConclusionsInfo(qint64 docId) const
{
    // One hold covers the ids, the records and the approvals, so they come from one state.
    DataLock lock;
    QList<ConclusionInfo> found;
    const QList<qint64> ids = content.conclusionsByParent.values(docId);
    for (qint64 id : ids) {
        ConclusionInfo conclusion = content.conclusions.value(id);
        conclusion.reconcilements = content.reconcilements.value(id).values();
        found.append(conclusion);
    }
    return found;
}
