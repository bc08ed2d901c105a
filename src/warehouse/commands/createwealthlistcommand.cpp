#include "warehouse/commands/createwealthlistcommand.h"

#include "Utils/Sql/sqlutils.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/transactionguard.h"
#include "warehouse/commands/warehouseconnection.h"
#include "warehouse/commands/warehouseutils.h"
#include "warehouse/commands/wealthlistcommands.h"

#include <QDomElement>
#include <QSqlRecord>

using WarehouseUtils::error;

namespace {

QString groupKey(const WealthInfo& item)
{
    return item.rowHash(true, true);
}

QString requestKey(const WealthInfo& item)
{
    return item.rowHash(false, true);
}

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

CreateWealthListCommand::CreateWealthListCommand(const QList<WealthInfo>& items, int conflictResolution,
                                                 qint64 viewStorageId)
    : m_items(items)
    , m_conflictResolution(conflictResolution)
    , m_viewStorageId(viewStorageId)
{
}

void CreateWealthListCommand::execute()
{
    omitDoneLine();
    WarehouseConnection db;
    QList<qint64> newIds;
    QString notice;
    const QString failure = create(db, &newIds, &notice);
    if (!failure.isEmpty()) {
        emit signalSendCmd(socket, failure);
        return;
    }
    GetWealthListCommand::answerFor(*this, m_viewStorageId, newIds, notice);
}

bool CreateWealthListCommand::settleConflicts(WarehouseConnection& db)
{
    for (const WealthInfo& item : qAsConst(m_items)) {
        if (item.operation_type != 1)
            return false;
    }
    // Values are bound; a plan row without a delivery date meets stored ones
    // without one, and a resource type that an insert left out reads 0.
    const QString sql = QStringLiteral(
        "SELECT id, fact_quantity, producer_consumer, fact_resource_name, fact_unit, fact_unit_price, depend_hash "
        "FROM wealth WHERE operation_type=1 AND storage_id=:storage AND plan_id=:plan AND work_id=:work AND "
        "resource_code=:code AND ifnull(delivery_date,'')=:delivery AND ifnull(resource_type,0)=:type");
    for (int i = 0; i < m_items.size();) {
        WealthInfo& item = m_items[i];
        if (item.plan_id == 0 || item.work_id == 0 || item.resource_code.isEmpty()) {
            ++i;
            continue;
        }
        QList<QSqlRecord> rows;
        if (!db.selectBound(sql,
                            {{QStringLiteral("storage"), item.storage_id},
                             {QStringLiteral("plan"), item.plan_id},
                             {QStringLiteral("work"), item.work_id},
                             {QStringLiteral("code"), item.resource_code},
                             {QStringLiteral("delivery"), item.delivery_date.isValid()
                                                              ? item.delivery_date.toString(QStringLiteral("yyyyMMdd"))
                                                              : QString(QLatin1String(""))},
                             {QStringLiteral("type"), item.resource_type}},
                            &rows)) {
            return false;
        }
        if (rows.isEmpty()) {
            ++i;
            continue;
        }
        const QSqlRecord& stored = rows.first();
        switch (m_conflictResolution) {
        case KeepStored:
            // Its id stays in the selection, unused.
            m_items.removeAt(i);
            continue;
        case ReplaceStored:
            if (!WarehouseUtils::deleteWealth(db, {stored.value(0).toString()}))
                return false;
            break;
        case TakeStoredFacts: {
            WealthInfo facts;
            facts.fromSqlRecord(stored);
            takeFacts(item, facts);
            m_factTemplate.insert(groupKey(item), item);
            break;
        }
        default:
            break;
        }
        ++i;
    }
    return true;
}

bool CreateWealthListCommand::storedGroup(WarehouseConnection& db, const QString& key, bool withDeliveryDate,
                                          qint64* group)
{
    *group = 0;
    QString sql = WealthInfo::rowHashQuery(withDeliveryDate);
    sql.replace(QLatin1String("%%what%"), QLatin1String("id"))
        .replace(QLatin1String("%%table%"), QLatin1String("wealth"))
        .replace(QLatin1String("%%hash%"), QLatin1String(":hash"));
    QList<QSqlRecord> rows;
    if (!db.selectBound(sql, {{QStringLiteral("hash"), key}}, &rows))
        return false;
    if (rows.isEmpty())
        return true;
    const QString groupSql =
        withDeliveryDate
            ? QStringLiteral("SELECT group_id FROM wealth_groups WHERE wealth_id=%1")
            : QStringLiteral("SELECT r.group_id FROM request_groups r INNER JOIN wealth_groups w ON "
                             "r.wealth_group_id=w.group_id WHERE w.wealth_id=%1");
    return db.sql().selectLongLong(groupSql.arg(rows.first().value(0).toLongLong()), group);
}

QString CreateWealthListCommand::create(WarehouseConnection& db, QList<qint64>* newIds, QString* notice)
{
    const qint64 firstId = db.sql().nextId(QStringLiteral("wealth"));
    if (firstId == 0)
        return error(4);
    const quint64 stamp = WarehouseUtils::makeTimestamp();
    const qint64 user = context().user.id;
    for (int i = 0; i < m_items.size(); ++i) {
        WealthInfo& item = m_items[i];
        item.id = firstId + i;
        item.user_id = user;
        item.timestamp = stamp;
        newIds->append(item.id);
    }
    TransactionGuard transaction(db.sql());
    if (!transaction.isOpen())
        return error(4);
    const bool handlesConflicts = m_conflictResolution != NoConflictHandling;
    if (handlesConflicts && !settleConflicts(db))
        return error(4);

    QMap<QString, QList<WealthInfo>> itemsByKey;
    QHash<QString, qint64> existingGroup;
    QHash<QString, qint64> existingRequest;
    QMap<QString, QSet<QString>> newKeysByRequest;
    for (const WealthInfo& item : qAsConst(m_items)) {
        const QString key = groupKey(item);
        if (handlesConflicts && !existingGroup.contains(key)) {
            qint64 group = 0;
            if (!storedGroup(db, key, true, &group))
                return error(4);
            if (group != 0)
                existingGroup.insert(key, group);
        }
        itemsByKey[key].append(item);
        if (item.operation_type != 1)
            continue;
        const QString request = requestKey(item);
        if (handlesConflicts && !existingRequest.contains(request)) {
            qint64 group = 0;
            if (!storedGroup(db, request, false, &group))
                return error(4);
            if (group != 0)
                existingRequest.insert(request, group);
        }
        if (!existingGroup.contains(key))
            newKeysByRequest[request].insert(key);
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
        const qint64 group = isNew ? nextGroup : existingGroup.value(key);
        for (WealthInfo& item : it.value()) {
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
        const QString key = groupOfKey.key(group);
        const WealthInfo& first = itemsByKey.value(key).first();
        if (!db.sql().insert(QStringLiteral("wealth_states"),
                             {QStringLiteral("group_id"), QStringLiteral("storage_id"), QStringLiteral("hash")},
                             {group, first.storage_id, first.stateHash()})) {
            return error(4);
        }
    }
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
    if (!WarehouseUtils::rowsFit(request))
        return WarehouseUtils::refusedRequest(CreateWealthListCommand::staticMetaObject);
    // An absent or unreadable mode is 0, the stored row kept.
    return new CreateWealthListCommand(WarehouseUtils::readWealthItems(request),
                                       request.attribute(QStringLiteral("conflict_resolution")).toInt(),
                                       request.attribute(QStringLiteral("view_storage_id")).toLongLong());
}
