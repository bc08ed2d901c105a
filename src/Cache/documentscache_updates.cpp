// The documents cache: the setters the document manager and the commands
// call after a write, the reload of single entries after a failed write, and
// the daily step.
#include "Cache/documentscache.h"

#include "Cache/cacherefresh.h"
#include "Cache/docattrscache.h"
#include "Cache/documentscache_shared.h"
#include "Cache/documentsloader.h"
#include "Cache/historycache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/reloadconnection.h"
#include "Cache/schemascache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "utils.h"

#include <QSqlRecord>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

// Applies change to the cached record of id; nothing for an id not cached.
template <typename Change>
void changeRecord(HidingTable<DocInfo>& documents, qint64 id, Change change)
{
    // Runs under the caller's DataLock: change gets a reference into the table, valid only while
    // nothing else can alter it.
    const auto it = documents.find(id);
    if (it != documents.end())
        change(*it);
}

// The buildings_data columns an edit of a building changes.
SQLCommand* buildingUpdate(qint64 id, const DocBuildingInfo& building)
{
    // The caller takes over the returned group. It writes just three columns, although
    // updateDocument copies the whole building into the cached record.
    auto* group = new SqlGroupCommand;
    group->addCommand(new SqlUpdateCommand(QStringLiteral("buildings_data"),
                                           {QStringLiteral("build_state"), QStringLiteral("year_start"),
                                            QStringLiteral("year_finish")},
                                           {int(building.build_state), building.year_start, building.year_finish},
                                           QStringLiteral("doc_id=%1").arg(id)));
    return group;
}

// What a reload reads of one document besides its row.
struct DocumentExtras
{
    QList<SubscribeInfo> subscriptions;
    // 0 stands for "not a link"; reloadStoredDocument then drops the cached link source.
    qint64 linkSource = 0;
    QList<UserPermission> permissions;
    DocAttrsCache::Values attrValues;
};

// Stops at the first read that fails and may leave extras half filled, so on false the caller has
// to discard them. reloadStoredDocument does so by returning before it touches the cache.
bool readExtras(QSqlDatabase* db, qint64 id, DocumentExtras& extras)
{
    const QSharedPointer<ISmetaDb> smeta = Database::instance()->getSmetaDb(db);
    // One list serves all four reads, so each selectRecords has to replace the rows of the read
    // before it.
    QList<QSqlRecord> rows;
    if (!smeta->selectRecords(QStringLiteral("SELECT * FROM subscribe WHERE id_doc=%1").arg(id), &rows))
        return false;
    for (const QSqlRecord& row : qAsConst(rows))
        extras.subscriptions << SubscribeInfo::fromSqlRecord(row);
    if (!smeta->selectRecords(QStringLiteral("SELECT src_id FROM doc_links WHERE link_id=%1").arg(id), &rows))
        return false;
    // With several link rows the last one read wins: src_id 5 followed by 9 gives 9. The query
    // sets no order, so which row is last is up to the database.
    if (!rows.isEmpty())
        extras.linkSource = rows.last().value(0).toLongLong();
    if (!smeta->selectRecords(
            QStringLiteral("SELECT user_id, perm_mask FROM doc_permissions WHERE doc_id=%1").arg(id), &rows))
        return false;
    for (const QSqlRecord& row : qAsConst(rows)) {
        UserPermission permission;
        permission.user_id = row.value(0).toLongLong();
        permission.mask = row.value(1).toInt();
        extras.permissions << permission;
    }
    if (!smeta->selectRecords(QStringLiteral("SELECT attr_id, value FROM doc_attr_values WHERE doc_id=%1").arg(id),
                              &rows))
        return false;
    for (const QSqlRecord& row : qAsConst(rows))
        extras.attrValues.insert(row.value(0).toLongLong(), row.value(1).toString());
    return true;
}

// Which of the ids have a documents row, read per batch.
bool readStoredIds(QSqlDatabase* db, const QList<qint64>& ids, QSet<qint64>* stored)
{
    // Bounds the length of the IN list. 25000 ids are read as 10000, 10000 and 5000, since mid()
    // stops at the end of the list; an empty list runs no query and succeeds.
    const int batch = 10000;
    const QSharedPointer<ISmetaDb> smeta = Database::instance()->getSmetaDb(db);
    for (int from = 0; from < ids.size(); from += batch) {
        QList<qint64> found;
        if (!smeta->selectColumnLongLongs(
                QStringLiteral("SELECT id FROM documents WHERE id IN (%1)")
                    .arg(Utils::joinNumbers(ids.mid(from, batch), QLatin1Char(','))),
                QStringLiteral("id"), &found))
            return false;
        for (qint64 id : qAsConst(found))
            stored->insert(id);
    }
    return true;
}

} // namespace

void DocumentsCache::setRows(qint64 id, qint16 rows)
{
    // The lock spans both the look-up and the change, here and in the setters below, because the
    // lambda writes straight into the cached record.
    DataLock lock;
    changeRecord(content.documents, id, [rows](DocInfo& record) { record.rows = rows; });
}

void DocumentsCache::setPassword(qint64 id, const QString& password)
{
    DataLock lock;
    changeRecord(content.documents, id, [&password](DocInfo& record) { record.password = password; });
}

void DocumentsCache::setDateChanged(qint64 id, const QString& stamp)
{
    DataLock lock;
    changeRecord(content.documents, id, [&stamp](DocInfo& record) { record.date_changed = stamp; });
}

void DocumentsCache::setAgreementState(qint64 id, qint64 userStartAgreeId, qint8 isAgree, bool startAgree,
                                       qint16 stageAgree)
{
    DataLock lock;
    changeRecord(content.documents, id, [=](DocInfo& record) {
        record.user_start_agree_id = userStartAgreeId;
        record.is_agree = isAgree;
        record.start_agree = startAgree;
        record.stage_agree = stageAgree;
    });
}

void DocumentsCache::setShowChangesCs(qint64 id, bool show)
{
    DataLock lock;
    changeRecord(content.documents, id, [show](DocInfo& record) { record.is_show_changes_cs = show; });
}

void DocumentsCache::setCheckInfo(const DocInfo& document)
{
    DataLock lock;
    changeRecord(content.documents, document.id, [&document](DocInfo& record) {
        record.status = document.status;
        record.status_date = document.status_date;
        // The stored date follows the new status date, as it does when a row is loaded, so both
        // agree after a check.
        record.status_date_stored = document.status_date;
        record.status_date_finish = document.status_date_finish;
        record.checker_id = document.checker_id;
        record.responsible_id = document.responsible_id;
        record.status_comment = document.status_comment;
    });
}

void DocumentsCache::updateFromVersion(const DocInfo& document)
{
    // The loader leaves message files out of the documents table, so there is no record to change
    // and no need for the lock.
    if (document.type == DocInfo::MessageFile)
        return;
    DataLock lock;
    changeRecord(content.documents, document.id, [&document](DocInfo& record) {
        record.doc_sum = document.doc_sum;
        record.type = document.type;
        record.extension = document.extension;
        record.rows = document.rows;
        record.cumul_statement_id = document.cumul_statement_id;
        record.cumul_statement_connect_vers = document.cumul_statement_connect_vers;
        record.smeta_indicators = document.smeta_indicators;
    });
}

void DocumentsCache::updateDocument(const DocInfo& document)
{
    DataLock lock;
    const auto it = content.documents.find(document.id);
    if (it == content.documents.end())
        return;
    DocInfo& record = *it;
    record.name = document.name;
    record.desc = document.desc;
    record.code = document.code;
    record.doc_sum = document.doc_sum;
    record.rows = document.rows;
    record.id_vid = document.id_vid;
    // Equal values stay as they are, so the record keeps the copy it already holds.
    if (record.attr_values != document.attr_values)
        record.attr_values = document.attr_values;
    record.start_agree = document.start_agree;
    record.user_start_agree_id = document.user_start_agree_id;
    record.is_agree = document.is_agree;
    record.smeta_indicators = document.smeta_indicators;
    // The cached type decides, not the one passed in: this method does not copy document.type, so
    // a caller cannot turn a record into a building here.
    if (record.type == DocInfo::Building) {
        record.building = document.building;
        // Queued without waiting: the queue's mutex nests inside dataMutex.
        const CacheRefresh refresh{{record.id}, {}, {}, {}, {}, {}};
        // The record already shows the new values while the write is still waiting in the queue.
        // The handler carries this document's id, which is what a reload needs to bring the record
        // back in line with the database.
        QueuedWrite::queue(buildingUpdate(record.id, record.building.get()), refresh.handler());
    } else if (record.type == DocInfo::CalendarPlan) {
        record.plan = document.plan;
    }
}

void DocumentsCache::setParent(qint64 id, qint64 parentId)
{
    // The permissions manager is told even when the document is not cached, and before the data
    // lock is taken.
    PermissionsMgr::instance()->setParent(id, parentId);
    DataLock lock;
    const auto it = content.documents.find(id);
    if (it == content.documents.end())
        return;
    // The old pair has to go before parent_id is overwritten, since it can be found only by the
    // old parent. Moving document 7 from 3 to 5 removes (3, 7) and then inserts (5, 7).
    content.children.remove(it->parent_id, id);
    it->parent_id = parentId;
    content.children.insert(parentId, id);
}

void DocumentsCache::setPermissions(qint64 id, const QList<UserPermission>& permissions, bool parentPerm)
{
    // The list itself is kept by the permissions manager; the cached record holds only the flag
    // for following the parent.
    PermissionsMgr::instance()->setPermissions(id, permissions, parentPerm);
    DataLock lock;
    changeRecord(content.documents, id, [parentPerm](DocInfo& record) { record.parent_perm = parentPerm; });
}

bool DocumentsCache::setLinkSource(qint64 linkId, qint64 sourceId, const QString& name)
{
    DataLock lock;
    // Both ends are checked before anything is changed, so a false result leaves the name and the
    // link source as they were.
    if (!content.documents.contains(sourceId))
        return false;
    const auto link = content.documents.find(linkId);
    if (link == content.documents.end())
        return false;
    link->name = name;
    content.linkSources.insert(linkId, sourceId);
    return true;
}

bool DocumentsCache::addLinkDocument(qint64 sourceId, DocInfo& link)
{
    DataLock lock;
    const auto source = content.documents.constFind(sourceId);
    if (source == content.documents.cend())
        return false;
    // Counted up under the lock, so two callers cannot get the same id: after 41 the next link is
    // 42. The id goes back to the caller through link, as do the status, the rows and parent_perm
    // set below.
    link.id = ++content.lastDocId;
    link.parent_perm = true;
    // The company's own schema, whether or not it follows the general one.
    const SchemaInfo schema =
        SchemasCache::instance()->getCompanySchema(UsersCache::instance()->getCompanyId(link.owner));
    link.status = StatusesCache::instance()->getStartStatusId(schema.id);
    // Read from source before the insert below, which may move the table's entries and leave the
    // iterator invalid.
    link.rows = source->rows;
    content.documents.insert(link.id, link);
    content.children.insert(link.parent_id, link.id);
    content.linkSources.insert(link.id, sourceId);
    // Still under the data lock, so a thread waiting for that lock finds the new link only once
    // the permissions manager knows it.
    PermissionsMgr::instance()->addDocument(link);
    return true;
}

void DocumentsCache::removeDocument(qint64 id)
{
    // Both are told even when the id is not cached. The attribute cache is not touched here;
    // reloadStoredDocument clears it separately.
    PermissionsMgr::instance()->removeDocument(id);
    HistoryCache::instance()->removeDocument(id);
    DataLock lock;
    const auto it = content.documents.find(id);
    if (it == content.documents.end())
        return;
    // The parent id is taken from the record, so the index entry goes before the record is erased.
    content.children.remove(it->parent_id, id);
    content.documents.erase(it);
    dropDocumentExtrasNoLock(id);
}

// The caller holds the DataLock. Subscriptions are indexed twice, by document and by user, and
// both sides have to be dropped together.
void DocumentsCache::dropDocumentExtrasNoLock(qint64 id)
{
    if (content.subscriptions.contains(id)) {
        // Copied before the removal, because the user ids are needed to find the reverse entries:
        // for document 7 with subscribers 2 and 5 the pairs (2, 7) and (5, 7) go.
        const QList<SubscribeInfo> subscriptions = content.subscriptions.values(id);
        content.subscriptions.remove(id);
        for (const SubscribeInfo& subscription : subscriptions)
            content.subscribedDocsByUser.remove(subscription.id_user, id);
    }
    content.linkSources.remove(id);
    content.dvkChecking.remove(id);
}

void DocumentsCache::removeDocuments(const QList<qint64>& ids)
{
    HistoryCache::instance()->removeDocuments(ids);
    const QThread* thread = QThread::currentThread();
    // Removal in steps relies on a zero timer, which fires only in a thread whose event loop is
    // running. Without one, or with no more than kRemovalBatch ids, everything is removed before
    // the call returns.
    const bool stepwise = ids.size() > kRemovalBatch && thread->eventDispatcher() && thread->loopLevel() > 0;
    DataLock lock;
    if (!stepwise) {
        removeNowNoLock(ids);
        return;
    }
    leaving.reserve(leaving.size() + ids.size());
    for (qint64 id : ids) {
        // An id already on its way out is not queued again, which also filters duplicates within
        // ids.
        if (!leaving.contains(id)) {
            leaving.insert(id);
            pendingRemovals.append(id);
        }
    }
    // At most one timer is outstanding; ids added meanwhile are picked up by the run already
    // scheduled.
    if (!removalScheduled) {
        removalScheduled = true;
        QTimer::singleShot(0, [this] { removeNextBatch(); });
    }
}

void DocumentsCache::removeNextBatch()
{
    DataLock lock;
    // Cleared before the empty check: when finishRemovals has emptied the list in the meantime,
    // this run does nothing, and the next large removal must be able to schedule a new one.
    removalScheduled = false;
    if (pendingRemovals.isEmpty())
        return;
    const int count = qMin(int(kRemovalBatch), pendingRemovals.size());
    removeNowNoLock(pendingRemovals.mid(0, count));
    pendingRemovals.erase(pendingRemovals.begin(), pendingRemovals.begin() + count);
    // The rest waits for another turn of the event loop. The lock is released in between, so other
    // threads and events get their chance between batches.
    if (!pendingRemovals.isEmpty()) {
        removalScheduled = true;
        QTimer::singleShot(0, [this] { removeNextBatch(); });
    }
}

void DocumentsCache::finishRemovals()
{
    // Called before a reload: a removal still pending would otherwise take out the record just
    // read again. A timer already set is left alone, and so is removalScheduled; that run finds an
    // empty list and only resets the flag.
    DataLock lock;
    if (pendingRemovals.isEmpty())
        return;
    removeNowNoLock(pendingRemovals);
    pendingRemovals.clear();
}

// The caller holds the DataLock. Only the ids given are removed; documents below a removed folder
// go only when they are listed too.
void DocumentsCache::removeNowNoLock(const QList<qint64>& ids)
{
    PermissionsMgr::instance()->removeDocuments(ids);
    // The ids may be hidden: they are looked up among all records.
    QHash<qint64, DocInfo>& documents = content.documents.all();
    QSet<qint64> gone;
    gone.reserve(ids.size());
    QList<qint64> parents;
    for (qint64 id : ids) {
        const auto it = documents.constFind(id);
        // Unknown ids and repeats are passed over, so gone holds each cached id once.
        if (it == documents.cend() || gone.contains(id))
            continue;
        gone.insert(id);
        parents << it->parent_id;
    }
    // Each parent's range of the index is walked once; removing the
    // children one by one would walk it once per child.
    std::sort(parents.begin(), parents.end());
    // unique() drops only neighbouring repeats, hence the sort above: parents 3, 5, 3 become 3, 3,
    // 5 and then 3, 5.
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    for (qint64 parent : qAsConst(parents)) {
        for (auto it = content.children.find(parent); it != content.children.end() && it.key() == parent;) {
            // erase() returns the entry after the erased one, so only a kept child moves the
            // iterator on. With children 7, 8, 9 and gone holding 7 and 9, just 8 remains.
            if (gone.contains(it.value()))
                it = content.children.erase(it);
            else
                ++it;
        }
    }
    for (qint64 id : qAsConst(gone)) {
        documents.remove(id);
        dropDocumentExtrasNoLock(id);
    }
    if (!leaving.isEmpty()) {
        // Goes over ids, not gone: an id that had no record must stop being marked as leaving as
        // well, or the mark would outlive the removal.
        for (qint64 id : ids)
            leaving.remove(id);
    }
}

void DocumentsCache::clearOldData()
{
    DataLock lock;
}

bool DocumentsCache::reloadDocument(qint64 id, QSqlDatabase* db)
{
    // Pending removals are completed first, so that none of them hits the record about to be read.
    finishRemovals();
    const ReloadConnection connection(db);
    if (!connection.db()) {
        LOG_ERR << "db is null";
        return false;
    }
    return reloadStoredDocument(id, connection.db());
}

bool DocumentsCache::reloadDocuments(const QList<qint64>& ids, QSqlDatabase* db)
{
    if (ids.isEmpty())
        return true;
    finishRemovals();
    const ReloadConnection connection(db);
    if (!connection.db()) {
        LOG_ERR << "db is null";
        return false;
    }
    QSet<qint64> stored;
    // A failed read must end here: ids missing from stored only because of the failure would be
    // taken for deleted documents and removed.
    if (!readStoredIds(connection.db(), ids, &stored)) {
        LOG_ERR << DB_ERR << ids.size() << "documents not read again; the cache keeps them as they are";
        return false;
    }
    bool read = true;
    QList<qint64> gone;
    QSet<qint64> passed;
    for (qint64 id : ids) {
        if (passed.contains(id))
            continue;
        passed.insert(id);
        // The reload stands first in the expression, so it runs even after an earlier one has
        // failed; with read in front, the first failure would skip the rest. For ids 4, 4, 9 with
        // only 4 stored, 4 is read once and 9 goes to gone.
        if (stored.contains(id))
            read = reloadStoredDocument(id, connection.db()) && read;
        else
            gone << id;
    }
    // Runs even when some reloads failed, since gone comes from the id query that succeeded.
    removeGone(gone);
    return read;
}

// Hidden from every lookup at once, then taken out a batch at a time, so
// that no lookup waits for the whole of a large removal.
void DocumentsCache::removeGone(const QList<qint64>& ids)
{
    if (ids.isEmpty())
        return;
    HistoryCache::instance()->removeDocuments(ids);
    DocAttrsCache::instance()->removeDocuments(ids);
    {
        // The lock is held only while the ids are marked; the inner scope ends it before the
        // batches start.
        DataLock lock;
        leaving.reserve(leaving.size() + ids.size());
        for (qint64 id : ids)
            leaving.insert(id);
    }
    // Each batch takes the lock anew and clears its own ids from leaving. Unlike removeDocuments
    // this needs no event loop, and all ids are out when it returns.
    for (int from = 0; from < ids.size(); from += kRemovalBatch) {
        DataLock lock;
        removeNowNoLock(ids.mid(from, kRemovalBatch));
    }
}

bool DocumentsCache::reloadStoredDocument(qint64 id, QSqlDatabase* db)
{
    DocInfo record;
    DocumentExtras extras;
    bool found = false;
    bool read = false;
    record = DocMgr::loadDocument(db, id, &found, &read);
    // Extras are read only for a document that was found. Both reads finish before anything is
    // changed, so a failure leaves the old entry whole.
    if (!read || (found && !readExtras(db, id, extras))) {
        LOG_ERR << DB_ERR << "document" << id << "not read again; the cache keeps it as it is";
        return false;
    }
    // Also reached for conclusions and message files, and for a building or plan without its data
    // row: loadDocument reports these as not found although the read succeeded.
    if (!found) {
        removeDocument(id);
        DocAttrsCache::instance()->removeDocuments({id});
        return true;
    }
    LOG_DBG << "document read again after a failed write:" << id;

    // A bare folder's record carries no attribute values, as in the full load, while the attribute
    // cache below is given them for every type.
    if (record.type != DocInfo::BareFolder)
        record.attr_values = extras.attrValues;
    DocAttrsCache::instance()->setDocAttrValues(id, extras.attrValues);
    PermissionsMgr::instance()->addDocument(record);
    PermissionsMgr::instance()->setPermissions(id, extras.permissions, record.parent_perm);

    // Taken only now, so no thread waits for this lock during the database reads. The NoLock check
    // of the statement's changes below needs it held.
    DataLock lock;
    if (record.type == DocInfo::CumulativeStatement)
        record.is_show_changes_cs = hasCumulativeStatementChangesNoLock(id);
    const auto old = content.documents.constFind(id);
    // The entry under the old parent goes even when the parent is unchanged: the index allows
    // equal pairs, so inserting again would list the document twice.
    if (old != content.documents.cend())
        content.children.remove(old->parent_id, id);
    content.children.insert(record.parent_id, id);
    content.documents.insert(id, record);

    // The old subscriptions name the users whose reverse entries must go, so this loop runs before
    // they are removed.
    for (const SubscribeInfo& subscription : content.subscriptions.values(id))
        content.subscribedDocsByUser.remove(subscription.id_user, id);
    content.subscriptions.remove(id);
    for (const SubscribeInfo& subscription : qAsConst(extras.subscriptions)) {
        content.subscriptions.insert(id, subscription);
        content.subscribedDocsByUser.insert(subscription.id_user, id);
    }
    if (extras.linkSource != 0)
        content.linkSources.insert(id, extras.linkSource);
    else
        content.linkSources.remove(id);
    return true;
}

// The rows are read whole before the statement's entry is replaced, so a
// failed read keeps what the cache had; the statement's is_show_changes_cs
// follows the rows read.
bool DocumentsCache::reloadCumulativeStatement(qint64 statementId, QSqlDatabase* db)
{
    QList<QSqlRecord> records;
    {
        // The inner scope gives the connection up before the data lock is taken.
        const ReloadConnection connection(db);
        if (!connection.db()) {
            LOG_ERR << "db is null";
            return false;
        }
        const QSharedPointer<ISmetaDb> smeta = Database::instance()->getSmetaDb(connection.db());
        if (!smeta->selectRecords(
                QStringLiteral("SELECT * FROM cumulative_statements WHERE smet_id=%1 ORDER BY id").arg(statementId),
                &records)) {
            LOG_ERR << DB_ERR << "statement" << statementId << "not read again; the cache keeps it as it is";
            return false;
        }
    }
    LOG_DBG << "statement rows read again after a failed write:" << statementId;
    StatementRows rows;
    for (const QSqlRecord& record : qAsConst(records)) {
        // Rows are released through sharedDelete rather than a plain delete, so a new row needs
        // this deleter too.
        QSharedPointer<CumulStatementInfo> row(new CumulStatementInfo, &CumulStatementInfo::sharedDelete);
        row->fromSqlRecord(record);
        rows.insert(row->id, row);
    }
    DataLock lock;
    // A statement without rows has no entry at all, rather than an empty one.
    if (rows.isEmpty())
        content.cumulStatementRows.remove(statementId);
    else
        content.cumulStatementRows.insert(statementId, rows);
    // The rows are stored even when the statement itself is not cached; the flag is worked out
    // after the swap so that it sees the new rows.
    const auto statement = content.documents.find(statementId);
    if (statement != content.documents.end())
        statement->is_show_changes_cs = hasCumulativeStatementChangesNoLock(statementId);
    return true;
}

bool DocumentsCache::reloadConclusion(qint64 id, QSqlDatabase* db)
{
    QList<QSqlRecord> conclusionRows;
    QList<QSqlRecord> approvalRows;
    {
        const ReloadConnection connection(db);
        if (!connection.db()) {
            LOG_ERR << "db is null";
            return false;
        }
        const QSharedPointer<ISmetaDb> smeta = Database::instance()->getSmetaDb(connection.db());
        // The approvals are read only if the conclusion could be read, and one failure counts for
        // both, so the two are replaced together or not at all.
        const bool read =
            smeta->selectRecords(
                DocumentsCacheShared::conclusions(QStringLiteral(" AND documents.id=%1").arg(id)), &conclusionRows)
            && smeta->selectRecords(DocumentsCacheShared::reconcilements(QStringLiteral("WHERE doc_id=%1").arg(id)),
                                    &approvalRows);
        if (!read) {
            LOG_ERR << DB_ERR << "conclusion" << id << "not read again; the cache keeps it as it is";
            return false;
        }
    }

    DataLock lock;
    // The old parent is known only from the cached conclusion, so its index entry is removed
    // before the conclusion is.
    const auto old = content.conclusions.constFind(id);
    if (old != content.conclusions.cend())
        content.conclusionsByParent.remove(old->parent_id, id);
    content.conclusions.remove(id);
    content.reconcilements.remove(id);
    // No row means the conclusion no longer exists in the database; with the old entries already
    // removed the cache agrees, so this counts as success.
    if (conclusionRows.isEmpty())
        return true;
    ConclusionInfo conclusion;
    conclusion.fromSqlRecord(conclusionRows.first());
    content.conclusions.insert(id, conclusion);
    content.conclusionsByParent.insert(conclusion.parent_id, id);
    for (const QSqlRecord& row : qAsConst(approvalRows)) {
        ReconcilementInfo reconcilement;
        reconcilement.fromSqlRecord(row);
        // The entry for id is created by the first approval row, so a conclusion without approvals
        // gets none.
        content.reconcilements[id].insert(reconcilement.user_id, reconcilement);
    }
    return true;
}
