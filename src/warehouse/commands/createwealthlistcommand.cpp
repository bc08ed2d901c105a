/*
 * Stores a list of wealth rows in one transaction, files the rows it keeps into wealth groups, and
 * links new groups of plan rows (operation type 1) to request groups. The factory turns the
 * request into a command, whose execute hands createThenList a lambda; the lambda builds a
 * Creation that works on the connection it is given. There create numbers the rows, lets
 * settleConflicts drop or alter them, looks up groups already stored, and then inserts rows, links
 * and states. The order matters, since later steps read what earlier ones left in m_items and in
 * the tables.
 */
#include "warehouse/commands/createwealthlistcommand.h"

#include "Utils/Sql/sqlutils.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/transactionguard.h"
#include "warehouse/commands/warehouseconnection.h"
#include "warehouse/commands/warehouseutils.h"
#include "warehouse/commands/wealthlistcommands.h"

#include <QDomElement>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QSqlRecord>

using WarehouseUtils::error;

namespace {

// Rows with equal keys share a wealth group. storedGroups compares this text with what the
// database works out by WealthInfo::rowHashColumn(true), so the two forms must agree to the
// letter.
QString groupKey(const WealthInfo& item)
{
    return item.rowHash(true, true);
}

// The same hash without the delivery date, so plan rows that differ in that date alone get
// separate wealth groups under one request group.
QString requestKey(const WealthInfo& item)
{
    return item.rowHash(false, true);
}

// What a new plan row and a stored one are compared by under conflict
// handling: storage, plan, work, resource code, delivery date ("" when
// none) and resource type.
QString conflictKey(qint64 storage, qint64 plan, qint64 work, const QString& code, const QString& delivery,
                    int type)
{
    // The sizes in front of the two texts show where each ends, so a "|" within a code is not
    // taken for a separator. Storage 3, plan 7, work 9, type 2, code "AB" and 5 March 2024 give
    // "3|7|9|2|2:AB|8:20240305".
    return QStringLiteral("%1|%2|%3|%4|%5:%6|%7:%8")
        .arg(storage)
        .arg(plan)
        .arg(work)
        .arg(type)
        .arg(code.size())
        .arg(code)
        .arg(delivery.size())
        .arg(delivery);
}

QString deliveryText(const WealthInfo& item)
{
    return item.delivery_date.isValid() ? item.delivery_date.toString(QStringLiteral("yyyyMMdd"))
                                        : QString(QLatin1String(""));
}

// Copies the six values a plan row can inherit. storedPlanRows selects just these columns besides
// the id and the key, so a field added here has to join its SELECT too.
void takeFacts(WealthInfo& item, const WealthInfo& from)
{
    item.fact_quantity = from.fact_quantity;
    item.producer_consumer = from.producer_consumer;
    item.fact_resource_name = from.fact_resource_name;
    item.fact_unit = from.fact_unit;
    item.fact_unit_price = from.fact_unit_price;
    item.depend_hash = from.depend_hash;
}

} // namespace

class CreateWealthListCommand::Creation
{
public:
    Creation(const QList<WealthInfo>& items, int conflictResolution, qint64 user)
        : m_items(items)
        , m_conflictResolution(conflictResolution)
        , m_user(user)
    {
    }

    // Empty after the commit, else the failure answer.
    QString create(WarehouseConnection& db, QList<qint64>* newIds, QString* notice);

private:
    bool settleConflicts(WarehouseConnection& db);
    // The stored plan rows that the rows to check meet, by conflictKey, each
    // key's in ascending id.
    static bool storedPlanRows(WarehouseConnection& db, const QList<WealthInfo>& toCheck,
                               QHash<QString, QList<QSqlRecord>>* rowsOf);
    // For each key with a stored row, the wealth group (or request group) of
    // the first such row, unless that is 0; false when a read fails or such
    // a row has no group.
    static bool storedGroups(WarehouseConnection& db, const QSet<QString>& keys, bool withDeliveryDate,
                             QHash<QString, qint64>* groups);

    QList<WealthInfo> m_items;
    // The number as the client sent it, not checked against ConflictResolution: each value but -1
    // turns conflict handling on.
    const int m_conflictResolution;
    const qint64 m_user;
    // By groupKey, a new row that took over stored facts; create passes them on to the other new
    // rows of that key. A later such row replaces an earlier one.
    QHash<QString, WealthInfo> m_factTemplate;
};

CreateWealthListCommand::CreateWealthListCommand(const WarehouseUtils::SentRows& rows, int conflictResolution,
                                                 qint64 viewStorageId)
    : m_rows(rows)
    , m_conflictResolution(conflictResolution)
    , m_viewStorageId(viewStorageId)
{
}

void CreateWealthListCommand::execute()
{
    // The lambda captures copies and not the command, so it does not depend on the command's
    // members while it runs.
    const WarehouseUtils::SentRows rows = m_rows;
    const int conflictResolution = m_conflictResolution;
    const qint64 user = context().user.id;
    createThenList(m_viewStorageId, [rows, conflictResolution, user](WarehouseConnection& db, QList<qint64>* newIds,
                                                                      QString* notice) {
        return Creation(rows.rows(), conflictResolution, user).create(db, newIds, notice);
    });
}

// Applies the conflict mode to m_items and deletes the replaced rows. False makes create answer
// with an error: a read or a deletion failed, or some row is not a plan row, which refuses the
// whole list before anything is read.
bool CreateWealthListCommand::Creation::settleConflicts(WarehouseConnection& db)
{
    for (const WealthInfo& item : qAsConst(m_items)) {
        if (item.operation_type != 1)
            return false;
    }
    QList<WealthInfo> toCheck;
    for (const WealthInfo& item : qAsConst(m_items)) {
        // Without a plan, a work or a code a row cannot conflict and is inserted as it came. The
        // loop below has to skip by the same condition, since such rows are not looked up.
        if (item.plan_id != 0 && item.work_id != 0 && !item.resource_code.isEmpty())
            toCheck << item;
    }
    QHash<QString, QList<QSqlRecord>> storedOf;
    if (!storedPlanRows(db, toCheck, &storedOf))
        return false;
    // A replaced row is gone for the rows after it: they meet the next one.
    QStringList replaced;
    // i moves on only when the row stays: after removeAt the next row already stands at i.
    for (int i = 0; i < m_items.size();) {
        WealthInfo& item = m_items[i];
        if (item.plan_id == 0 || item.work_id == 0 || item.resource_code.isEmpty()) {
            ++i;
            continue;
        }
        // A reference into storedOf, so that removeFirst below is seen by later rows of the same
        // key. With stored rows 12 and 15 and three equal new rows under ReplaceStored, the first
        // replaces 12, the second 15, and the third meets none.
        QList<QSqlRecord>& rows = storedOf[conflictKey(item.storage_id, item.plan_id, item.work_id,
                                                       item.resource_code, deliveryText(item), item.resource_type)];
        if (rows.isEmpty()) {
            ++i;
            continue;
        }
        const QSqlRecord stored = rows.first();
        switch (m_conflictResolution) {
        case KeepStored:
            // Its id stays in the selection, unused.
            m_items.removeAt(i);
            continue;
        case ReplaceStored:
            replaced << stored.value(0).toString();
            rows.removeFirst();
            break;
        case TakeStoredFacts: {
            WealthInfo facts;
            facts.fromSqlRecord(stored);
            takeFacts(item, facts);
            m_factTemplate.insert(groupKey(item), item);
            break;
        }
        // A number outside the enum changes nothing: the new row is inserted beside the stored
        // one.
        default:
            break;
        }
        ++i;
    }
    // Deleted together as one by one: a group goes with the last of its rows.
    return replaced.isEmpty() || WarehouseUtils::deleteWealth(db, replaced);
}

// Read row by row, each reading went through the whole table. Values are
// bound, a few hundred rows' in each reading (the statement's bound values
// are limited); a plan row without a delivery date meets stored ones without
// one, and a resource type that an insert left out reads 0.
bool CreateWealthListCommand::Creation::storedPlanRows(WarehouseConnection& db, const QList<WealthInfo>& toCheck,
                                                       QHash<QString, QList<QSqlRecord>>* rowsOf)
{
    QList<const WealthInfo*> distinct;
    QSet<QString> keys;
    for (const WealthInfo& item : toCheck) {
        const QString key = conflictKey(item.storage_id, item.plan_id, item.work_id, item.resource_code,
                                        deliveryText(item), item.resource_type);
        // A key must go into one reading only. Asked for again in a later one, its stored rows
        // would be listed twice, and ReplaceStored would spend the same id on two new rows.
        if (!keys.contains(key)) {
            keys.insert(key);
            distinct << &item;
        }
    }
    // Six values a row make at most 900 bound values; 400 distinct rows take readings of 150, 150
    // and 100.
    const int rowsPerRead = 150;
    for (int from = 0; from < distinct.size(); from += rowsPerRead) {
        const int count = qMin(rowsPerRead, int(distinct.size()) - from);
        QStringList holders;
        QVariantMap values;
        for (int i = 0; i < count; ++i) {
            const WealthInfo& item = *distinct.at(from + i);
            const QString n = QString::number(i);
            holders << QStringLiteral("(:s%1,:p%1,:w%1,:c%1,:d%1,:t%1)").arg(n);
            values.insert(QStringLiteral("s") + n, item.storage_id);
            values.insert(QStringLiteral("p") + n, item.plan_id);
            values.insert(QStringLiteral("w") + n, item.work_id);
            values.insert(QStringLiteral("c") + n, item.resource_code);
            values.insert(QStringLiteral("d") + n, deliveryText(item));
            values.insert(QStringLiteral("t") + n, item.resource_type);
        }
        QList<QSqlRecord> rows;
        // The id comes first because settleConflicts reads it by position. The order by id carries
        // over to each key's list, as a key's rows all come from one reading.
        if (!db.selectBound(
                QStringLiteral("SELECT id, fact_quantity, producer_consumer, fact_resource_name, fact_unit, "
                               "fact_unit_price, depend_hash, storage_id k_storage, plan_id k_plan, work_id k_work, "
                               "resource_code k_code, ifnull(delivery_date,'') k_delivery, "
                               "ifnull(resource_type,0) k_type FROM wealth WHERE operation_type=1 AND "
                               "(storage_id, plan_id, work_id, resource_code, ifnull(delivery_date,''), "
                               "ifnull(resource_type,0)) IN (VALUES %1) ORDER BY id")
                    .arg(holders.join(QLatin1Char(','))),
                values, &rows)) {
            return false;
        }
        for (const QSqlRecord& row : qAsConst(rows)) {
            // Built from the stored columns, the key must come out as it did for the new row, or
            // the row is filed where settleConflicts does not look.
            const QString key =
                conflictKey(row.value(QStringLiteral("k_storage")).toLongLong(),
                            row.value(QStringLiteral("k_plan")).toLongLong(),
                            row.value(QStringLiteral("k_work")).toLongLong(),
                            row.value(QStringLiteral("k_code")).toString(),
                            row.value(QStringLiteral("k_delivery")).toString(),
                            row.value(QStringLiteral("k_type")).toInt());
            (*rowsOf)[key] << row;
        }
    }
    return true;
}

// The key is worked out for every stored row, and no index helps: read key
// by key, a list at its bound read the whole table twenty thousand times.
// So a few hundred keys go in each reading (the statement's bound values
// are limited), and the groups of the rows found in one more.
bool CreateWealthListCommand::Creation::storedGroups(WarehouseConnection& db, const QSet<QString>& keys,
                                                     bool withDeliveryDate, QHash<QString, qint64>* groups)
{
    const int keysPerRead = 900;
    const QString key = WealthInfo::rowHashColumn(withDeliveryDate);
    const QStringList wanted = keys.values();
    // Each key's stored row with the lowest id: rows come in ascending order and a key is asked
    // for once, so the first one seen is kept.
    QHash<QString, qint64> firstRow;
    for (int from = 0; from < wanted.size(); from += keysPerRead) {
        const int count = qMin(keysPerRead, int(wanted.size()) - from);
        QStringList holders;
        QVariantMap values;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("k%1").arg(i);
            holders << QLatin1Char(':') + name;
            values.insert(name, wanted.at(from + i));
        }
        QList<QSqlRecord> rows;
        if (!db.selectBound(QStringLiteral("SELECT id, ") + key + QStringLiteral(" FROM wealth WHERE ") + key
                                + QStringLiteral(" IN (") + holders.join(QLatin1Char(','))
                                + QStringLiteral(") ORDER BY id"),
                            values, &rows)) {
            return false;
        }
        for (const QSqlRecord& row : qAsConst(rows)) {
            const QString found = row.value(1).toString();
            if (!firstRow.contains(found))
                firstRow.insert(found, row.value(0).toLongLong());
        }
    }
    // None of the keys is stored: groups stays empty and create makes new ones. An empty set of
    // keys ends here too, without a query.
    if (firstRow.isEmpty())
        return true;
    // A request group holds wealth groups, not rows, so it is reached through the row's wealth
    // group.
    const QString groupSql =
        withDeliveryDate
            ? QStringLiteral("SELECT wealth_id, group_id FROM wealth_groups WHERE wealth_id IN (%1)")
            : QStringLiteral("SELECT w.wealth_id, r.group_id FROM request_groups r INNER JOIN wealth_groups w ON "
                             "r.wealth_group_id=w.group_id WHERE w.wealth_id IN (%1)");
    QList<QSqlRecord> links;
    if (!db.sql().selectRecords(groupSql.arg(WarehouseUtils::idList(firstRow.values())), &links))
        return false;
    QHash<qint64, qint64> groupOfRow;
    for (const QSqlRecord& link : qAsConst(links)) {
        const qint64 row = link.value(0).toLongLong();
        if (!groupOfRow.contains(row))
            groupOfRow.insert(row, link.value(1).toLongLong());
    }
    for (auto it = firstRow.cbegin(); it != firstRow.cend(); ++it) {
        // A stored row without a link fails the call, which keeps create from opening a second
        // group for its key.
        if (!groupOfRow.contains(it.value()))
            return false;
        const qint64 group = groupOfRow.value(it.value());
        // A key left out here counts as new in create.
        if (group != 0)
            groups->insert(it.key(), group);
    }
    return true;
}

// Each failed step returns before the commit. newIds is filled before the transaction opens, so
// after a failure it can hold ids that were not stored.
QString CreateWealthListCommand::Creation::create(WarehouseConnection& db, QList<qint64>* newIds, QString* notice)
{
    const qint64 firstId = db.sql().nextId(QStringLiteral("wealth"));
    if (firstId == 0)
        return error(4);
    const quint64 stamp = WarehouseUtils::makeTimestamp();
    for (int i = 0; i < m_items.size(); ++i) {
        WealthInfo& item = m_items[i];
        item.id = firstId + i;
        item.user_id = m_user;
        item.timestamp = stamp;
        newIds->append(item.id);
    }
    // Opened before conflicts are settled, so that the deletion of replaced rows and the inserts
    // are committed together.
    TransactionGuard transaction(db.sql());
    if (!transaction.isOpen())
        return error(4);
    const bool handlesConflicts = m_conflictResolution != NoConflictHandling;
    // Has to run before the groups are looked up: a key must not take its group from a row that is
    // about to be deleted.
    if (handlesConflicts && !settleConflicts(db))
        return error(4);

    // Both stay empty without conflict handling, which makes each key new below.
    QHash<QString, qint64> existingGroup;
    QHash<QString, qint64> existingRequest;
    if (handlesConflicts) {
        QSet<QString> keys;
        QSet<QString> requests;
        for (const WealthInfo& item : qAsConst(m_items)) {
            keys.insert(groupKey(item));
            if (item.operation_type == 1)
                requests.insert(requestKey(item));
        }
        if (!storedGroups(db, keys, true, &existingGroup) || !storedGroups(db, requests, false, &existingRequest))
            return error(4);
    }
    QMap<QString, QList<WealthInfo>> itemsByKey;
    QMap<QString, QSet<QString>> newKeysByRequest;
    for (const WealthInfo& item : qAsConst(m_items)) {
        const QString key = groupKey(item);
        itemsByKey[key].append(item);
        if (item.operation_type != 1)
            continue;
        // Only a new wealth group gets a link here; one already stored is taken to have its own.
        // The set links a group once, however many rows share its key.
        if (!existingGroup.contains(key))
            newKeysByRequest[requestKey(item)].insert(key);
    }

    QList<qint64> statedList;
    if (!db.sql().selectColumnLongLongs(QStringLiteral("SELECT group_id FROM wealth_states"), QStringLiteral("group_id"), &statedList))
        return error(4);
    const QSet<qint64> stated(statedList.cbegin(), statedList.cend());
    SqlUtils* utils = SqlUtils::instance(true);
    qint64 nextGroup = utils->nextId(db.connection(), QStringLiteral("wealth_groups"), QStringLiteral("group_id"));
    if (nextGroup == 0)
        return error(4);

    QMap<QString, qint64> groupOfKey;
    QList<qint64> stateGroups;
    for (auto it = itemsByKey.begin(); it != itemsByKey.end(); ++it) {
        const QString& key = it.key();
        const bool isNew = !existingGroup.contains(key);
        // With 20 as the next number and three keys, the first new, the second stored in group 7
        // and the third new, the groups are 20, 7 and 21.
        const qint64 group = isNew ? nextGroup : existingGroup.value(key);
        for (WealthInfo& item : it.value()) {
            // Rows of this key that met no stored row themselves get the same facts as the one
            // that did.
            if (m_factTemplate.contains(key))
                takeFacts(item, m_factTemplate.value(key));
            QSqlRecord record;
            item.toSqlRecord(record, false);
            if (!db.sql().insertRecord(QStringLiteral("wealth"), record)
                || !db.sql().insert(QStringLiteral("wealth_groups"),
                                    {QStringLiteral("group_id"), QStringLiteral("wealth_id")}, {group, item.id})) {
                return error(4);
            }
            if (item.operation_type != 1 && item.operation_type != 5 && !stateGroups.contains(group))
                stateGroups << group;
        }
        groupOfKey.insert(key, group);
        if (isNew)
            ++nextGroup;
    }

    // Runs after the rows, since groupOfKey must already hold the numbers of the new wealth
    // groups. A request key with a stored group adds its new wealth groups to that one.
    if (!newKeysByRequest.isEmpty()) {
        qint64 nextRequest =
            utils->nextId(db.connection(), QStringLiteral("request_groups"), QStringLiteral("group_id"));
        if (nextRequest == 0)
            return error(4);
        for (auto it = newKeysByRequest.cbegin(); it != newKeysByRequest.cend(); ++it) {
            const bool isNew = !existingRequest.contains(it.key());
            const qint64 request = isNew ? nextRequest : existingRequest.value(it.key());
            for (const QString& key : it.value()) {
                if (!db.sql().insert(QStringLiteral("request_groups"),
                                     {QStringLiteral("group_id"), QStringLiteral("wealth_group_id")},
                                     {request, groupOfKey.value(key)})) {
                    return error(4);
                }
            }
            if (isNew)
                ++nextRequest;
        }
    }

    for (qint64 group : qAsConst(stateGroups)) {
        if (stated.contains(group))
            continue;
        // Only rows that are not plan rows lead here, and conflict handling refuses those. So each
        // key has a new group of its own, and a group leads back to one key.
        const QString key = groupOfKey.key(group);
        const WealthInfo& first = itemsByKey.value(key).first();
        if (!db.sql().insert(QStringLiteral("wealth_states"),
                             {QStringLiteral("group_id"), QStringLiteral("storage_id"), QStringLiteral("hash")},
                             {group, first.storage_id, first.stateHash()})) {
            return error(4);
        }
    }
    // Runs once the state rows are inserted. Its text is the answer when it fails; otherwise it
    // stays in notice for the caller, next to the empty result.
    bool failed = false;
    *notice = WarehouseUtils::updateGroupStates(db, stateGroups, &failed);
    if (failed)
        return *notice;
    if (!transaction.commit())
        return error(4);
    return QString();
}

QString CreateWealthListCmdFactory::name()
{
    return QStringLiteral("command::create_wealth_list");
}

Command* CreateWealthListCmdFactory::create(const QDomElement& request)
{
    // Checked before the rows are taken from the request; one that does not fit becomes a refusal
    // command.
    if (!WarehouseUtils::rowsFit(request))
        return createRefused();
    // An absent or unreadable mode is 0, the stored row kept.
    return new CreateWealthListCommand(WarehouseUtils::SentRows(request),
                                       request.attribute(QStringLiteral("conflict_resolution")).toInt(),
                                       request.attribute(QStringLiteral("view_storage_id")).toLongLong());
}

Command* CreateWealthListCmdFactory::createRefused()
{
    return WarehouseUtils::refusedRequest(CreateWealthListCommand::staticMetaObject);
}
