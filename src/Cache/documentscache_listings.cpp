// The documents cache: folder listings for one user, and the completion of
// listed records for an answer.
#include "Cache/documentscache.h"

#include "Cache/docattrscache.h"
#include "Cache/documentscache_shared.h"
#include "Cache/documentsloader.h"
#include "Cache/docversionscache.h"
#include "Cache/lotflags.h"
#include "Cache/permissionsmgr.h"
#include "Cache/userscache.h"
#include "logging.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"
#include "serversettings.h"
#include "workscheduler.h"

#include <QThread>

#include <algorithm>

namespace {

using DocumentsCacheShared::kDvkClientId;

// A bare folder is listed to everybody who sees its parent.
const qint8 kBareFolderAccess = PermissionsMgr::kReadWrite;
// A conclusion waiting for the user's answer is listed for reading.
const qint8 kConclusionAccess = PermissionsMgr::Read;
// The entries of a folder listed under one hold of the data mutex: a few
// milliseconds' work.
const int kEntriesPerHold = 4096;

} // namespace

QList<DocInfo> DocumentsCache::getFolderContents(qint64 folderId, const SessionUserInfo& user) const
{
    DataLock lock;
    switch (folderId) {
    case ToReconcile:
        return conclusionsToReconcileNoLock(user.id);
    case ToAgree:
        // The agreement query runs under the lock, as the other virtual
        // folders' do, so the ids and the records come from one state.
        return getRecordsWithPathsNoLock(loadAgreementDocIds(user.id), user);
    case AllStatements:
        return getRecordsWithPathsNoLock(getCumulStatementIdsNoLock(), user);
    default:
        return visibleEntriesNoLock(folderId, user);
    }
}

QList<DocInfo> DocumentsCache::conclusionsToReconcileNoLock(qint64 userId) const
{
    QList<DocInfo> records;
    for (auto it = content.reconcilements.cbegin(); it != content.reconcilements.cend(); ++it) {
        const auto answer = it->constFind(userId);
        if (answer == it->cend() || answer->result != ReconcilementInfo::Waiting)
            continue;
        const auto conclusion = content.conclusions.constFind(it.key());
        if (conclusion == content.conclusions.cend()) {
            LOG_ERR << "invalid conclusion id!" << it.key();
            continue;
        }
        DocInfo record;
        record.id = conclusion->id;
        record.parent_id = conclusion->parent_id;
        record.owner = conclusion->owner;
        record.name = conclusion->name;
        record.extension = conclusion->extension;
        record.date = conclusion->date.toString(QStringLiteral("yyyyMMddhhmmss"));
        record.type = DocInfo::Conclusion;
        record.access = kConclusionAccess;
        getPathNoLock(conclusion->parent_id, record.path, false);
        records.append(record);
    }
    return records;
}

// The documents whose DVK checking the user takes part in, for client 1.
QList<qint64> DocumentsCache::waitingDocIdsNoLock(qint64 folderId, const SessionUserInfo& user) const
{
    // The status queries read the database: they run under dataMutex, as
    // the rest of the listing does.
    const UserInfo cached = UsersCache::instance()->getUser(user.id);
    const bool dvkClient = ServerSettings::getClientId() == kDvkClientId;
    QList<qint64> ids = folderId == WaitingForGroup || (user.hasRight(RightsMask::AssignChecker) && dvkClient)
                            ? DocMgr::selectDocsOnGroupCheck(cached)
                            : DocMgr::selectDocsOnCheck(cached);
    if (folderId == WaitingForUser && dvkClient) {
        for (auto it = content.dvkChecking.cbegin(); it != content.dvkChecking.cend(); ++it) {
            const bool takesPart = it->id_from == user.id || it->id_to == user.id;
            if (it->checking_on && takesPart && !ids.contains(it.key()))
                ids.append(it.key());
        }
    }
    return ids;
}

QList<DocInfo> DocumentsCache::getFolderContents(qint64 folderId, const SessionUserInfo& user,
                                                 const QHash<qint64, int>& masks) const
{
    DataLock lock;
    return visibleEntriesNoLock(folderId, user, &masks);
}

QList<DocInfo> DocumentsCache::visibleEntriesNoLock(qint64 folderId, const SessionUserInfo& user,
                                                   const QHash<qint64, int>* masks) const
{
    const bool waiting = folderId == WaitingForUser || folderId == WaitingForGroup;
    QList<qint64> ids = waiting ? waitingDocIdsNoLock(folderId, user) : content.children.values(folderId);
    std::sort(ids.begin(), ids.end());

    // The records are read where the cache holds them and copied once, into
    // the listing, when listed; the user's record is read once for all.
    PermissionsMgr* permissions = PermissionsMgr::instance();
    const UserInfo cached = masks ? UserInfo() : UsersCache::instance()->getUser(user.id);

    // A long folder of the tree is listed in slices, and between them the
    // data mutex is let go, so that the requests that need it are not held
    // up for the whole listing. getFolderContents holds it for this call
    // alone. Each entry's record and mask come from one state; an entry that
    // has left the folder meanwhile is not listed, and one that came in
    // after its ids were read is not either, as before. The waiting folders
    // (their ids come from the database) and the listings with masks given
    // keep one hold. Between slices the work may also give its thread to
    // another user's, or stop when nobody waits for it any more: what it
    // has listed then is not used.
    const bool sliced = !waiting && !masks;
    DocumentsCache* self = instance();
    auto letOthersIn = [self] {
        self->dataHolder.store(nullptr);
        self->dataMutex.unlock();
        // The mutex is not fair: taken back at once, it would go to this
        // thread again before a waiter it woke could run. A pause of the
        // shortest sleep lets the waiter in.
        QThread::usleep(1);
        const bool goOn = WorkScheduler::sliceEnd();
        self->dataMutex.lock();
        self->dataHolder.store(QThread::currentThreadId());
        return goOn;
    };
    bool released = false;

    QList<DocInfo> records;
    records.reserve(ids.size());
    for (int i = 0; i < ids.size(); ++i) {
        if (sliced && i > 0 && i % kEntriesPerHold == 0) {
            released = true;
            if (!letOthersIn())
                break;
        }
        const qint64 id = ids.at(i);
        const auto stored = content.documents.constFind(id);
        if (stored == content.documents.cend() || stored->type == DocInfo::ApprovalFile)
            continue;
        if (released && stored->parent_id != folderId)
            continue;
        if (stored->type == DocInfo::BareFolder) {
            records.append(*stored);
            records.last().access = kBareFolderAccess;
            continue;
        }
        const int access = masks ? masks->value(id, PermissionsMgr::kNotInTree)
                                 : permissions->getListedPermissionNoLock(*stored, user, cached);
        if (access == 0 || access == PermissionsMgr::kNotInTree)
            continue;
        if (stored->type == DocInfo::CumulativeStatement && !user.hasRight(RightsMask::CumulativeStatements))
            continue;
        records.append(*stored);
        DocInfo& record = records.last();
        record.access = qint8(access);
        if (waiting)
            fillPathNoLock(record);
        if (record.type == DocInfo::Link)
            fillLinkSourceNoLock(record, user);
    }
    return records;
}

QList<DocInfo> DocumentsCache::getRecordsWithPathsNoLock(const QList<qint64>& ids, const SessionUserInfo& user) const
{
    PermissionsMgr* permissions = PermissionsMgr::instance();
    QList<DocInfo> records;
    for (qint64 id : ids) {
        DocInfo record;
        if (!getDocumentNoLock(id, record))
            continue;
        record.access = qint8(permissions->getPermissionNoLock(id, user, false));
        if (record.type == DocInfo::Link)
            fillLinkSourceNoLock(record, user);
        else
            fillPathNoLock(record);
        records.append(std::move(record));
    }
    return records;
}

QList<qint64> DocumentsCache::getCumulStatementIdsNoLock() const
{
    QList<qint64> ids;
    for (const DocInfo& document : content.documents.visible()) {
        if (document.type == DocInfo::CumulativeStatement)
            ids.append(document.id);
    }
    return ids;
}

// A path that cannot be built leaves the field as it was.
void DocumentsCache::fillPathNoLock(DocInfo& record) const
{
    getPathNoLock(record.id, record.path, false);
}

// A link whose source is not cached is listed without one.
void DocumentsCache::fillLinkSourceNoLock(DocInfo& link, const SessionUserInfo& user) const
{
    const qint64 sourceId = getLinkSourceNoLock(link.id);
    auto source = std::make_unique<DocInfo>();
    if (!getDocumentNoLock(sourceId, *source))
        return;
    source->access = qint8(PermissionsMgr::instance()->getPermissionNoLock(sourceId, user, false));
    fillPathNoLock(*source);
    link.src_info = std::move(source);
}

QList<DocInfo> DocumentsCache::getFoldersAndStatements(qint64 folderId, const SessionUserInfo& user) const
{
    QList<DocInfo> records = getFolderContents(folderId, user);
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [](const DocInfo& record) {
                                     return record.type != DocInfo::Folder
                                            && record.type != DocInfo::CumulativeStatement;
                                 }),
                  records.end());
    return records;
}

// The versions cache is asked after the listing has let dataMutex go.
QList<DocInfo> DocumentsCache::getCumulStatementEstimates(qint64 folderId, const SessionUserInfo& user) const
{
    QList<QPair<QString, QString>> usedNumbers;
    getCumulativeStatementNumbers(usedNumbers);
    QList<DocInfo> records = getFolderContents(folderId, user);

    DocVersionsCache* versions = DocVersionsCache::instance();
    auto canJoin = [&](const DocInfo& record) {
        if (record.type == DocInfo::Folder)
            return true;
        return record.type == DocInfo::Estimate && isLastVersionAuthorStatementUser(record.id)
               && !usedNumbers.contains(versions->getLastEstimateNumberAndGrounding(record.id))
               && record.cumul_statement_id == 0 && versions->lastVersionHasGrounding(record.id);
    };
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const DocInfo& record) { return !canJoin(record); }),
                  records.end());
    return records;
}

bool DocumentsCache::isLastVersionAuthorStatementUser(qint64 docId) const
{
    Q_ASSERT_X(!holdsDataLock(), "DocumentsCache::isLastVersionAuthorStatementUser",
               "the versions cache is not asked with the documents cache's data mutex held");
    DocVersionsCache* versions = DocVersionsCache::instance();
    const int last = versions->getLastVersionNumber(docId);
    if (last == 0)
        return false;
    const UserInfo author = UsersCache::instance()->getUser(versions->getVersion(docId, last).author);
    return SessionUserInfo::fromUser(author).hasRight(RightsMask::CumulativeStatements);
}

void DocumentsCache::addAttrTexts(QList<DocInfo>& records, const SessionUserInfo& user) const
{
    // The attributes cache makes a document's defaults through getDocument,
    // which takes dataMutex.
    Q_ASSERT_X(!holdsDataLock(), "DocumentsCache::addAttrTexts",
               "records are completed without the documents cache's data mutex held");
    DocAttrsCache* attributes = DocAttrsCache::instance();
    const bool dvkClient = ServerSettings::getClientId() == kDvkClientId;
    const bool dvkAvailable = dvkClient && VornUtils::isDvkCheckingAvailable(user);
    for (int i = 0; i < records.size(); ++i) {
        if (i > 0 && i % kEntriesPerHold == 0 && !WorkScheduler::sliceEnd())
            return;
        DocInfo& record = records[i];
        record.attr_values = attributes->getDocAttrValues(record.id);
        if (record.attr_values.isEmpty())
            record.attr_values = attributes->makeDefaultValues(record.id);

        if (dvkClient) {
            record.dvk_checking_available = dvkAvailable;
            record.conclusion_tab_available = !VornUtils::isConclusionTabClosed(record, user);
        }

        if (record.type == DocInfo::CumulativeStatement) {
            RowList rows;
            getCumulativeStatementColumns(record.id, rows, false);
            record.cumul_statement_rows = rows;
        }
    }
}
