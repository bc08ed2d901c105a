/*
 * Changes, removes and reads stored wealth rows and spreads depend hashes over their trees, each
 * for one XML request. A factory first tests the size of the request, then builds a command from
 * its values; execute() hands copies of these to a static function that works on the connection it
 * is given. The functions that write open a TransactionGuard and call commit() last, so an earlier
 * return leaves the request uncommitted. Change and removal compare the client's timestamps first
 * and recompute storage emptiness after their writes, because the result depends on them. The
 * outcome is a finished answer text, except for the hash update, which sends none.
 */
#include "warehouse/commands/wealthchangecommands.h"

#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/warehousereplies.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/transactionguard.h"
#include "records/requestlist.h"
#include "warehouse/commands/dependtrees.h"
#include "warehouse/commands/warehouseconnection.h"
#include "warehouse/commands/warehouseutils.h"

#include <QDomElement>
#include <QRegularExpression>
#include <QSet>
#include <QSqlRecord>

using WarehouseUtils::error;

namespace {

// Puts the notice ahead of the reply in one combined command. With an empty notice the reply goes
// out as it is, without the wrapper.
QString withNotice(const QString& notice, const QString& reply)
{
    return notice.isEmpty() ? reply : CmdCreator::combinedCommand({notice, reply});
}

// What a row holds before the change: its kind, group, storage and user.
struct StoredRow
{
    int operationType = 0;
    qint64 groupId = 0;
    qint64 storageId = 0;
    qint64 userId = 0;
};

} // namespace

ChangeWealthCommand::ChangeWealthCommand(const WarehouseUtils::SentRows& rows)
    : m_rows(rows)
{
}

void ChangeWealthCommand::execute()
{
    // The work captures a copy of the rows and not the command, so answer() is static and uses
    // nothing but its arguments. The dates are read by rows.rows() inside the work.
    const WarehouseUtils::SentRows rows = m_rows;
    answerInTurn(OffThread::Change, [rows](WarehouseConnection& db) { return answer(db, rows.rows()); });
}

// Takes the items by value because the loop below fills in their user and timestamp before writing
// them. Returns the reply with the new timestamps, or the text of the first failure.
QString ChangeWealthCommand::answer(WarehouseConnection& db, QList<WealthInfo> items)
{
    QMap<qint64, quint64> timestamps;
    QList<qint64> ids;
    for (const WealthInfo& item : qAsConst(items)) {
        timestamps.insert(item.id, item.timestamp);
        ids << item.id;
    }
    // With exactCount set, a listed row that no longer exists refuses the whole request, so the
    // lookups in stored below can expect an entry for each item.
    const QString stale = WarehouseUtils::checkTimestamps(db, QStringLiteral("wealth"), timestamps, true);
    if (!stale.isEmpty())
        return stale;
    TransactionGuard transaction(db.sql());
    QList<QSqlRecord> rows;
    // The LEFT JOIN keeps rows that belong to no group. Their group_id comes back null, and the
    // loop below then leaves them out of groupOf.
    if (!transaction.isOpen()
        || !db.sql().selectRecords(QStringLiteral("SELECT w.id, w.operation_type, g.group_id, w.storage_id, "
                                                  "w.user_id FROM wealth w LEFT JOIN wealth_groups g ON "
                                                  "g.wealth_id=w.id WHERE w.id IN (%1)")
                                       .arg(WarehouseUtils::idList(ids)),
                                   &rows)) {
        return error(4);
    }
    QHash<qint64, StoredRow> stored;
    // Row id to group id, for linked rows alone. Entries are removed when a row gives up its
    // state, so what is left after the main loop names the groups whose states need recomputing.
    QMap<qint64, qint64> groupOf;
    for (const QSqlRecord& row : qAsConst(rows)) {
        const qint64 id = row.value(0).toLongLong();
        stored.insert(id, {row.value(1).toInt(), row.value(2).toLongLong(), row.value(3).toLongLong(),
                           row.value(4).toLongLong()});
        if (!row.isNull(2))
            groupOf.insert(id, row.value(2).toLongLong());
    }
    // Storages that may have lost stock: those of dropped states and those
    // rows moved away from.
    QList<qint64> leftStorages;
    // Groups that already received a state row in this request. If two rows of group 7 both change
    // to kind 4, the first inserts the state and the second finds 7 here and inserts nothing.
    QSet<qint64> statesAdded;
    QList<CmdCreator::TimestampPair> changed;
    for (WealthInfo& item : items) {
        const StoredRow before = stored.value(item.id);
        const bool linked = groupOf.contains(item.id);
        // The row stays its author's: user_id is never the client's to set.
        item.user_id = before.userId;
        // Becoming kind 5 deletes the group's state. Taking the row out of groupOf then skips the
        // storage move below for it and keeps it from bringing its group into the recomputation,
        // while the old storage is still noted for the emptiness check.
        if (item.operation_type != before.operationType && item.operation_type == 5 && linked) {
            if (!db.sql().exec(
                    QStringLiteral("DELETE FROM wealth_states WHERE group_id=%1").arg(groupOf.value(item.id)))) {
                return error(4);
            }
            groupOf.remove(item.id);
            leftStorages << before.storageId;
        } else if (item.operation_type != before.operationType && item.operation_type == 4 && linked) {
            const qint64 group = groupOf.value(item.id);
            if (!statesAdded.contains(group)) {
                if (!db.sql().insert(QStringLiteral("wealth_states"),
                                     {QStringLiteral("storage_id"), QStringLiteral("group_id"), QStringLiteral("hash")},
                                     {item.storage_id, group, item.stateHash()})) {
                    return error(4);
                }
                statesAdded.insert(group);
            }
        }
        // Looks in groupOf again instead of using linked, because the kind 5 branch may just have
        // removed the entry. A state inserted a moment ago already has the new storage, so
        // updating it here changes nothing.
        if (groupOf.contains(item.id) && item.storage_id != before.storageId) {
            // The group's stock goes with the row to its new storage.
            if (!db.sql().updateField(QStringLiteral("wealth_states"), QStringLiteral("storage_id"), item.storage_id,
                                      QStringLiteral("group_id=%1").arg(groupOf.value(item.id)))) {
                return error(4);
            }
            leftStorages << before.storageId;
        }
        // Replaces the timestamp the client sent. The new one is both stored and returned in
        // changed, so the client can pass the timestamp test with its next request.
        item.timestamp = WarehouseUtils::makeTimestamp();
        QSqlRecord record;
        item.toSqlRecord(record, true);
        // The id selects the row in the WHERE text, so its column is taken out of the values to be
        // written.
        record.remove(record.indexOf(QStringLiteral("id")));
        if (!db.sql().updateRecord(QStringLiteral("wealth"), record, QStringLiteral("id=%1").arg(item.id)))
            return error(4);
        changed << qMakePair(item.id, item.timestamp);
    }
    bool failed = false;
    QString notice;
    if (!groupOf.isEmpty()) {
        // Several rows may share a group, so the set reduces them to distinct groups. A QSet has
        // no fixed order; sorting makes the groups come in ascending order each time.
        const QSet<qint64> groups(groupOf.cbegin(), groupOf.cend());
        QList<qint64> groupList = groups.values();
        std::sort(groupList.begin(), groupList.end());
        notice = WarehouseUtils::updateGroupStates(db, groupList, &failed, leftStorages);
    } else if (!leftStorages.isEmpty()) {
        // Reached when no linked row is left but some storage lost a state, as when each linked
        // row became kind 5. There are no groups to recompute, so emptiness is updated directly.
        // The query runs after the row updates and therefore finds the storages the rows are in
        // now; leftStorages adds the earlier ones.
        QList<qint64> storages;
        if (!db.sql().selectColumnLongLongs(
                QStringLiteral("SELECT DISTINCT storage_id FROM wealth WHERE id IN (%1)").arg(WarehouseUtils::idList(ids)),
                QStringLiteral("storage_id"), &storages)) {
            return error(4);
        }
        notice = WarehouseUtils::updateStoragesEmptiness(db, storages + leftStorages, &failed);
    }
    // On failure notice holds the code 4 answer and not a notice, so it is returned alone and
    // before the commit.
    if (failed)
        return notice;
    if (!transaction.commit())
        return error(4);
    return withNotice(notice, CmdCreator::changeWealth(changed));
}

RemoveWealthCommand::RemoveWealthCommand(const QMap<qint64, quint64>& timestamps)
    : m_timestamps(timestamps)
{
}

void RemoveWealthCommand::execute()
{
    const QMap<qint64, quint64> timestamps = m_timestamps;
    answerInTurn(OffThread::Change, [timestamps](WarehouseConnection& db) { return answer(db, timestamps); });
}

QString RemoveWealthCommand::answer(WarehouseConnection& db, const QMap<qint64, quint64>& timestamps)
{
    // Without exactCount, ids that are already gone pass the test; a row that still exists must
    // carry the timestamp that was sent.
    const QString stale = WarehouseUtils::checkTimestamps(db, QStringLiteral("wealth"), timestamps, false);
    if (!stale.isEmpty())
        return stale;
    TransactionGuard transaction(db.sql());
    const QString ids = WarehouseUtils::idList(timestamps.keys());
    QList<qint64> storages;
    // The storages must be read before the deletion, since afterwards the rows can no longer tell
    // where they were. Empty text is handled apart because split() would turn it into a list of
    // one empty piece and not into an empty list.
    if (!transaction.isOpen()
        || !db.sql().selectColumnLongLongs(
            QStringLiteral("SELECT DISTINCT storage_id FROM wealth WHERE id IN (%1)").arg(ids), QStringLiteral("storage_id"), &storages)
        || !WarehouseUtils::deleteWealth(db, ids.isEmpty() ? QStringList() : ids.split(QLatin1Char(',')))) {
        return error(4);
    }
    bool failed = false;
    const QString notice = WarehouseUtils::updateStoragesEmptiness(db, storages, &failed);
    if (failed)
        return notice;
    if (!transaction.commit())
        return error(4);
    // The reply repeats the ids as they were requested, including those that were already gone.
    return withNotice(notice, CmdCreator::removeWealth(ids));
}

GetFactCommand::GetFactCommand(qint64 planId, const QString& selection, const QString& beginDate,
                               const QString& endDate)
    : m_query{planId, selection, beginDate, endDate}
{
}

void GetFactCommand::execute()
{
    const Query query = m_query;
    answerInTurn(OffThread::Answer, [query](WarehouseConnection& db) { return answer(db, query); });
}

QString GetFactCommand::answer(WarehouseConnection& db, const Query& query)
{
    // The selection and the dates go into the statement: only "full", a
    // list of whole numbers and "yyyyMMdd" digits are taken.
    static const QRegularExpression date(QStringLiteral("^\\d{8}$"));
    if (!date.match(query.beginDate).hasMatch() || !date.match(query.endDate).hasMatch())
        return error(4);
    QString clause;
    if (query.selection != QLatin1String("full")) {
        // Each piece is parsed to a number and written out again by idList(), so "3, 7" becomes
        // "AND work_id IN (3,7)". A piece that is no number, as in "3,x" or an empty selection,
        // ends in code 4 before any query.
        QList<qint64> works;
        for (const QString& piece : query.selection.split(QLatin1Char(','))) {
            bool ok = false;
            works << piece.trimmed().toLongLong(&ok);
            if (!ok)
                return error(4);
        }
        clause = QStringLiteral("AND work_id IN (%1)").arg(WarehouseUtils::idList(works));
    }
    QList<QSqlRecord> rows;
    // For "full" the clause is empty and works are not restricted. The plan and dates are passed
    // as bound values, and BETWEEN includes both end dates.
    if (!db.selectBound(QStringLiteral("SELECT * FROM wealth WHERE plan_id=:plan %1 AND date BETWEEN :begin AND "
                                       ":end AND operation_type=2")
                            .arg(clause),
                        {{QStringLiteral("plan"), query.planId},
                         {QStringLiteral("begin"), query.beginDate},
                         {QStringLiteral("end"), query.endDate}},
                        &rows)) {
        return error(4);
    }
    QList<WealthInfo> facts;
    for (const QSqlRecord& row : qAsConst(rows)) {
        WealthInfo fact;
        fact.fromSqlRecord(row);
        facts << fact;
    }
    return CmdCreator::factResults(facts);
}

UpdateDependHashCommand::UpdateDependHashCommand(const QHash<qint64, QString>& dependHashes)
    : m_dependHashes(dependHashes)
{
}

void UpdateDependHashCommand::execute()
{
    const QHash<qint64, QString> dependHashes = m_dependHashes;
    // Answered with nothing, whatever happens.
    answerInTurn(OffThread::Change, [dependHashes](WarehouseConnection& db) {
        update(db, dependHashes);
        return QString();
    });
}

// Returns true once the values are committed and false on any failure; execute() drops the result.
// The tops of the listed rows are all resolved before the first write, so a missing row is found
// while nothing has been changed.
bool UpdateDependHashCommand::update(WarehouseConnection& db, const QHash<qint64, QString>& dependHashes)
{
    TransactionGuard transaction(db.sql());
    DependTrees trees;
    if (!transaction.isOpen() || !trees.read(db.sql()))
        return false;
    // Each listed row's tree takes the value of the last listed row of that
    // tree: it is written once, with that value, where that row's write
    // comes, so the request ends as writing each listed row's tree in turn
    // did, without writing a tree once per row.
    QList<QPair<qint64, QString>> topValues;
    // Top row id to the index of its last entry in topValues. Say the entries are (10, a), (20,
    // b), (10, c): the map ends as 10 to 2 and 20 to 1, so the loop below skips index 0, writes b
    // to tree 20 and then c to tree 10.
    QHash<qint64, int> lastOfTree;
    for (auto it = dependHashes.cbegin(); it != dependHashes.cend(); ++it) {
        // A row that is gone, or a chain without a top, fails it whole.
        qint64 top = 0;
        if (!trees.topOf(it.key(), &top))
            return false;
        // size() is the index the next line's append will fill, so these two lines must stay in
        // this order.
        lastOfTree.insert(top, topValues.size());
        topValues.append(qMakePair(top, it.value()));
    }
    for (int i = 0; i < topValues.size(); ++i) {
        const qint64 top = topValues.at(i).first;
        if (lastOfTree.value(top) != i)
            continue;
        if (!db.sql().updateField(QStringLiteral("wealth"), QStringLiteral("depend_hash"), topValues.at(i).second,
                                  QStringLiteral("id IN (%1)").arg(WarehouseUtils::idList(trees.tree(top))))) {
            return false;
        }
    }
    return transaction.commit();
}

QString ChangeWealthCmdFactory::name()
{
    return QStringLiteral("command::change_wealth");
}

Command* ChangeWealthCmdFactory::create(const QDomElement& request)
{
    // The rows are counted before SentRows reads them, so a list past its bound is refused without
    // being parsed.
    if (!WarehouseUtils::rowsFit(request))
        return createRefused();
    return new ChangeWealthCommand(WarehouseUtils::SentRows(request));
}

Command* ChangeWealthCmdFactory::createRefused()
{
    return WarehouseUtils::refusedRequest(ChangeWealthCommand::staticMetaObject);
}

QString RemoveWealthCmdFactory::name()
{
    return QStringLiteral("command::remove_wealth");
}

Command* RemoveWealthCmdFactory::create(const QDomElement& request)
{
    if (!WarehouseUtils::rowsFit(request))
        return createRefused();
    return new RemoveWealthCommand(WarehouseUtils::readTimestamps(request));
}

Command* RemoveWealthCmdFactory::createRefused()
{
    return WarehouseUtils::refusedRequest(RemoveWealthCommand::staticMetaObject);
}

QString GetFactCmdFactory::name()
{
    return QStringLiteral("command::get_fact");
}

Command* GetFactCmdFactory::create(const QDomElement& request)
{
    // A selection is one attribute and not a list of child elements, so its comma-separated pieces
    // are what is held to the bound, before answer() splits them.
    if (!RequestList::piecesWithin(request.attribute(QStringLiteral("selection")), QStringLiteral(",")))
        return createRefused();
    // A missing plan_id reads as 0. Missing dates arrive as empty text, which the eight-digit test
    // in answer() turns into code 4.
    return new GetFactCommand(request.attribute(QStringLiteral("plan_id")).toLongLong(),
                              request.attribute(QStringLiteral("selection")),
                              request.attribute(QStringLiteral("begin_date")),
                              request.attribute(QStringLiteral("end_date")));
}

Command* GetFactCmdFactory::createRefused()
{
    return WarehouseUtils::refusedRequest(GetFactCommand::staticMetaObject);
}

QString UpdateDependHashCmdFactory::name()
{
    return QStringLiteral("command::update_depend_hash");
}

Command* UpdateDependHashCmdFactory::create(const QDomElement& request)
{
    if (!WarehouseUtils::rowsFit(request))
        return createRefused();
    QHash<qint64, QString> dependHashes;
    // A repeated id keeps its last value, because insert() replaces the earlier one. The hash does
    // not keep the order of the child elements.
    for (QDomElement child = request.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        dependHashes.insert(child.attribute(QStringLiteral("id")).toLongLong(), child.attribute(QStringLiteral("value")));
    return new UpdateDependHashCommand(dependHashes);
}

Command* UpdateDependHashCmdFactory::createRefused()
{
    // Passing false makes the refusal silent, in line with a command that sends no answer when it
    // does run.
    return WarehouseUtils::refusedRequest(UpdateDependHashCommand::staticMetaObject, false);
}
