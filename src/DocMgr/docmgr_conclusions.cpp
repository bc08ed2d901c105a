// The document manager: conclusions, their mailing lists and approvals.
#include "DocMgr/docmgr.h"

#include "Cache/cacherefresh.h"
#include "Cache/documentscache.h"
#include "DocMgr/docmgrinternal.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"
#include "logging.h"

#include <QFile>

namespace {

using DocMgrInternal::joinIds;
using DocMgrInternal::removeFilesLater;

// Changes of a conclusion by category.
const int kNameChange = 1;
const int kMailListChange = 2;
// A conclusion has one file, its version 1.
const int kConclusionVersion = 1;

CacheRefresh conclusionsRefresh(const QList<qint64>& ids)
{
    CacheRefresh refresh;
    refresh.conclusions = ids;
    return refresh;
}

SQLCommand* reconcilementInsert(qint64 id, const ReconcilementInfo& reconcilement)
{
    QStringList fields;
    QVariantList values;
    reconcilement.toSqlFields(id, fields, values);
    return new SqlInsertCommand(QStringLiteral("doc_reconcilement"), fields, values);
}

} // namespace

namespace DocMgr {

// The cache comes first, then the file, then the rows. The id that names the file and keys the
// rows is read from conclusion only after addConclusion, so that call must stay ahead of both.
bool createConclusion(ConclusionInfo& conclusion, const QString& filePath, SqlGroupCommand* group)
{
    DocumentsCache* cache = DocumentsCache::instance();
    cache->addConclusion(conclusion);
    const QString file = versionFilePath(conclusion.id, kConclusionVersion);
    // If the file cannot be moved, the cache entry is withdrawn and no row is queued.
    if (!moveTempFileToStorage(filePath, file)) {
        cache->removeConclusions({conclusion.id});
        return false;
    }

    QueuedWrite::Unit unit(group);
    QStringList fields;
    QVariantList values;
    conclusion.toDocumentFields(fields, values);
    unit.add(new SqlInsertCommand(QStringLiteral("documents"), fields, values));
    // The two lists are reused, so they must be emptied, or the columns of documents would be sent
    // to doc_delivery as well.
    fields.clear();
    values.clear();
    conclusion.toDeliveryFields(fields, values);
    unit.add(new SqlInsertCommand(QStringLiteral("doc_delivery"), fields, values));
    for (const ReconcilementInfo& reconcilement : qAsConst(conclusion.reconcilements))
        unit.add(reconcilementInsert(conclusion.id, reconcilement));

    // Without its rows the file belongs to nothing.
    const CacheRefresh refresh = conclusionsRefresh({conclusion.id});
    // The handler holds copies of refresh and file, so it does not depend on this call's local
    // variables.
    return unit.finish([refresh, file] {
        refresh.apply();
        QFile::remove(file);
    });
}

namespace {

// Shared by the waiting and the asynchronous editConclusion, so both queue the same commands. The
// delete must come before the inserts: a user named in both removedUsers and added then ends up
// with the new row, where the reverse order would drop it.
void addEditCommands(QueuedWrite::Unit& unit, qint64 id, const DocMgr::ConclusionEdit& edit)
{
    unit.add(new SqlExecCommand(QStringLiteral("DELETE FROM doc_reconcilement WHERE doc_id=%1 AND user_id IN (%2)")
                                    .arg(id)
                                    .arg(joinIds(edit.removedUsers))));
    // Only the name and the mailing list lead to an update, each in its own table; a change of
    // another type is passed over without an error.
    for (const DocChangeInfo& change : edit.changes) {
        if (change.attr_type == kNameChange)
            unit.add(new SqlUpdateCommand(QStringLiteral("documents"), QStringLiteral("name"), change.new_value,
                                          QStringLiteral("id=%1").arg(id)));
        else if (change.attr_type == kMailListChange)
            unit.add(new SqlUpdateCommand(QStringLiteral("doc_delivery"), QStringLiteral("emails"), change.new_value,
                                          QStringLiteral("doc_id=%1").arg(id)));
    }
    for (const ReconcilementInfo& reconcilement : edit.added)
        unit.add(reconcilementInsert(id, reconcilement));
}

SQLCommand* reconcilementUpdate(qint64 id, const ReconcilementInfo& reconcilement)
{
    QStringList fields;
    QVariantList values;
    reconcilement.toSqlFields(id, fields, values);
    // doc_id and user_id select the row; result, comment and date change.
    fields = fields.mid(2);
    // Names and values are paired by position, so both lists lose the same two leading items. This
    // relies on toSqlFields putting doc_id and user_id first; a new order there would change which
    // columns are written.
    values = values.mid(2);
    return new SqlUpdateCommand(QStringLiteral("doc_reconcilement"), fields, values,
                                QStringLiteral("doc_id=%1 AND user_id=%2").arg(id).arg(reconcilement.user_id));
}

} // namespace

// Gives the outcome as its return value; the overload below hands it to done instead and returns
// nothing.
bool editConclusion(qint64 id, const ConclusionEdit& edit)
{
    QueuedWrite::Unit unit(nullptr);
    addEditCommands(unit, id, edit);
    return unit.finish(conclusionsRefresh({id}).handler());
}

void editConclusion(qint64 id, const ConclusionEdit& edit, QObject* context, QueuedWrite::Completion done)
{
    QueuedWrite::Unit unit(nullptr);
    addEditCommands(unit, id, edit);
    unit.finishAsync(context, std::move(done), conclusionsRefresh({id}).handler());
}

// A single update needs no unit of its own. It changes an existing row only: for a user with no
// row in doc_reconcilement the condition matches nothing, and none is added.
bool setReconcilement(qint64 id, const ReconcilementInfo& reconcilement)
{
    return QueuedWrite::run(reconcilementUpdate(id, reconcilement), conclusionsRefresh({id}).handler());
}

void setReconcilement(qint64 id, const ReconcilementInfo& reconcilement, QObject* context,
                      QueuedWrite::Completion done)
{
    QueuedWrite::runAsync(reconcilementUpdate(id, reconcilement), context, std::move(done),
                          conclusionsRefresh({id}).handler());
}

// Who removes the files depends on the arguments. With a group and filesLeft, their paths are
// appended to filesLeft and left to the caller; without a group they are removed here once the
// rows are gone, and filesLeft is not touched. An empty list of ids counts as success.
bool deleteConclusions(const QList<qint64>& ids, SqlGroupCommand* group, QStringList* filesLeft)
{
    if (ids.isEmpty())
        return true;
    DocumentsCache::instance()->removeConclusions(ids);
    QStringList files;
    // The paths are worked out from the ids alone, so they can still be built after the
    // conclusions have left the cache.
    for (qint64 id : ids)
        files << versionFilePath(id, kConclusionVersion);
    if (group && filesLeft)
        *filesLeft += files;
    const QString list = joinIds(ids);
    QueuedWrite::Unit unit(group);
    unit.add(new SqlExecCommand({QStringLiteral("DELETE FROM documents WHERE id IN(%1)").arg(list),
                                 QStringLiteral("DELETE FROM doc_delivery WHERE doc_id IN (%1)").arg(list),
                                 QStringLiteral("DELETE FROM doc_reconcilement WHERE doc_id IN (%1)").arg(list)},
                                false));
    if (group) {
        if (!filesLeft)
            removeFilesLater(files);
        return true;
    }
    const bool deleted = unit.finish(conclusionsRefresh(ids).handler());
    // Files go only after the rows: if the delete fails, the conclusions still in the database
    // keep their files.
    if (deleted)
        removeFilesLater(files);
    return deleted;
}

} // namespace DocMgr
