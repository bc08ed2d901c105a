#include "warehouse/commands/wealthlistcommands.h"

#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/warehousereplies.h"
#include "Commands/commandframe.h"
#include "Utils/Sql/sqlutils.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/transactionguard.h"
#include "warehouse/commands/warehouseconnection.h"
#include "warehouse/commands/warehouseutils.h"

#include <QDomElement>
#include <QHash>
#include <QSqlRecord>

#include <algorithm>

using WarehouseUtils::error;

GetWealthListCommand::GetWealthListCommand(qint64 storageId, const QString& selectedIds,
                                           const QString& leadingMessage)
    : m_storageId(storageId)
    , m_selectedIds(selectedIds)
    , m_leadingMessage(leadingMessage)
{
}

void GetWealthListCommand::execute()
{
    omitDoneLine();
    WarehouseConnection db;
    emit signalSendCmd(socket, answer(db));
}

QString GetWealthListCommand::answer(WarehouseConnection& db)
{
    QHash<qint64, QSqlRecord> rows;
    const QString storage = m_storageId == -1 ? QStringLiteral("w.storage_id") : QString::number(m_storageId);
    if (!db.sql().selectRecordsByKey(QStringLiteral("SELECT w.*, s.name storage_name FROM wealth w INNER JOIN "
                                                    "storages s ON s.id=w.storage_id WHERE w.storage_id=%1")
                                         .arg(storage),
                                     QStringLiteral("id"), &rows)) {
        return error(4);
    }
    QList<WealthInfo> wealth;
    QHash<qint64, QString> names;
    for (const QSqlRecord& row : qAsConst(rows)) {
        WealthInfo item;
        item.fromSqlRecord(row);
        if (!names.contains(item.user_id))
            names.insert(item.user_id, WarehouseUtils::userName(item.user_id));
        item.user = names.value(item.user_id);
        wealth << item;
    }
    std::sort(wealth.begin(), wealth.end(), [](const WealthInfo& a, const WealthInfo& b) { return a.id < b.id; });
    QList<CmdCreator::GroupPair> wealthLinks;
    QList<CmdCreator::GroupPair> requestLinks;
    if (!wealth.isEmpty()) {
        QList<qint64> ids;
        for (const WealthInfo& item : qAsConst(wealth))
            ids << item.id;
        QHash<qint64, QSqlRecord> links;
        if (!db.sql().selectRecordsByKey(
                QStringLiteral("SELECT group_id, wealth_id FROM wealth_groups WHERE wealth_id IN (%1)")
                    .arg(WarehouseUtils::idList(ids)),
                QStringLiteral("group_id"), &links)) {
            return error(4);
        }
        QList<qint64> groups;
        for (const QSqlRecord& link : qAsConst(links)) {
            const qint64 group = link.value(QStringLiteral("group_id")).toLongLong();
            wealthLinks << qMakePair(group, link.value(QStringLiteral("wealth_id")).toLongLong());
            groups << group;
        }
        if (!groups.isEmpty()) {
            QList<QSqlRecord> requests;
            if (!db.sql().selectRecords(QStringLiteral("SELECT group_id, wealth_group_id FROM request_groups "
                                                       "WHERE wealth_group_id IN (%1)")
                                            .arg(WarehouseUtils::idList(groups)),
                                        &requests)) {
                return error(4);
            }
            for (const QSqlRecord& request : qAsConst(requests))
                requestLinks << qMakePair(request.value(0).toLongLong(), request.value(1).toLongLong());
        }
        std::sort(wealthLinks.begin(), wealthLinks.end());
        std::sort(requestLinks.begin(), requestLinks.end());
    }
    const QString list = CmdCreator::wealthList(wealth, wealthLinks, requestLinks, m_selectedIds);
    return m_leadingMessage.isEmpty() ? list : CmdCreator::combinedCommand({m_leadingMessage, list});
}

void GetWealthListCommand::answerFor(Command& outer, qint64 storageId, const QList<qint64>& newIds,
                                     const QString& notice)
{
    GetWealthListCommand list(storageId, WarehouseUtils::idList(newIds), notice);
    QObject::connect(&list, &Command::signalSendCmd, &outer, &Command::signalSendCmd);
    QObject::connect(&list, &Command::signalSendCp1251, &outer, &Command::signalSendCp1251);
    CommandFrame::Session session;
    session.source = SessionSource::Request;
    session.requestSessionId = outer.context().sessionId;
    CommandFrame::run(list, session, outer.socket, outer.context().peer);
}

ImportWealthCommand::ImportWealthCommand(const QList<WealthInfo>& items, qint64 viewStorageId)
    : m_items(items)
    , m_viewStorageId(viewStorageId)
{
}

void ImportWealthCommand::execute()
{
    omitDoneLine();
    WarehouseConnection db;
    QList<qint64> newIds;
    QString notice;
    const QString failure = import(db, &newIds, &notice);
    if (!failure.isEmpty()) {
        emit signalSendCmd(socket, failure);
        return;
    }
    GetWealthListCommand::answerFor(*this, m_viewStorageId, newIds, notice);
}

QString ImportWealthCommand::import(WarehouseConnection& db, QList<qint64>* newIds, QString* notice)
{
    const qint64 firstId = db.sql().nextId(QStringLiteral("wealth"));
    if (firstId == 0)
        return error(4);
    const qint64 firstGroup =
        SqlUtils::instance(true)->nextId(db.connection(), QStringLiteral("wealth_groups"), QStringLiteral("group_id"));
    if (firstGroup == 0)
        return error(4);
    TransactionGuard transaction(db.sql());
    if (!transaction.isOpen())
        return error(4);
    const quint64 stamp = WarehouseUtils::makeTimestamp();
    const qint64 user = context().user.id;
    QList<qint64> groups;
    for (int i = 0; i < m_items.size(); ++i) {
        WealthInfo& item = m_items[i];
        const qint64 group = firstGroup + i;
        item.id = firstId + i;
        item.timestamp = stamp;
        item.user_id = user;
        QSqlRecord record;
        item.toSqlRecord(record, false);
        if (!db.sql().insertRecord(QStringLiteral("wealth"), record)
            || !db.sql().insert(QStringLiteral("wealth_groups"), {QStringLiteral("group_id"), QStringLiteral("wealth_id")},
                                {group, item.id})) {
            return error(4);
        }
        newIds->append(item.id);
        groups << group;
    }
    for (int i = 0; i < m_items.size(); ++i) {
        if (!db.sql().insert(QStringLiteral("wealth_states"),
                             {QStringLiteral("group_id"), QStringLiteral("storage_id"), QStringLiteral("hash")},
                             {groups.at(i), m_items.at(i).storage_id, m_items.at(i).stateHash()})) {
            return error(4);
        }
    }
    bool failed = false;
    *notice = WarehouseUtils::updateGroupStates(db, groups, &failed);
    if (failed)
        return *notice;
    if (!transaction.commit())
        return error(4);
    return QString();
}

AppendWealthCommand::AppendWealthCommand(qint64 requestGroupId, qint64 groupId, const WealthInfo& item)
    : m_requestGroupId(requestGroupId)
    , m_groupId(groupId)
    , m_item(item)
{
}

void AppendWealthCommand::execute()
{
    omitDoneLine();
    WarehouseConnection db;
    emit signalSendCmd(socket, answer(db));
}

bool AppendWealthCommand::targetExists(WarehouseConnection& db) const
{
    const auto found = [&db](const QString& sql) {
        qint64 value = 0;
        return db.sql().selectLongLong(sql, &value) && value != 0;
    };
    if (m_requestGroupId != 0) {
        // Only plan rows enter a request group.
        if (m_item.operation_type != 1
            || !found(QStringLiteral("SELECT group_id FROM request_groups WHERE group_id=%1").arg(m_requestGroupId)))
            return false;
    }
    if (m_groupId != 0)
        return found(QStringLiteral("SELECT group_id FROM wealth_groups WHERE group_id=%1").arg(m_groupId));
    return m_requestGroupId != 0;
}

QString AppendWealthCommand::answer(WarehouseConnection& db)
{
    if (!targetExists(db))
        return error(4);
    m_item.timestamp = WarehouseUtils::makeTimestamp();
    m_item.user_id = context().user.id;
    m_item.user = WarehouseUtils::userName(m_item.user_id);
    m_item.id = db.sql().nextId(QStringLiteral("wealth"));
    if (m_item.id == 0)
        return error(4);
    TransactionGuard transaction(db.sql());
    QSqlRecord record;
    m_item.toSqlRecord(record, false);
    if (!transaction.isOpen() || !db.sql().insertRecord(QStringLiteral("wealth"), record))
        return error(4);
    bool groupCreated = false;
    if (m_groupId == 0) {
        m_groupId = SqlUtils::instance(true)->nextId(db.connection(), QStringLiteral("wealth_groups"),
                                                     QStringLiteral("group_id"));
        if (m_groupId == 0
            || !db.sql().insert(QStringLiteral("request_groups"),
                                {QStringLiteral("group_id"), QStringLiteral("wealth_group_id")},
                                {m_requestGroupId, m_groupId})) {
            return error(4);
        }
        groupCreated = true;
    }
    if (!db.sql().insert(QStringLiteral("wealth_groups"), {QStringLiteral("group_id"), QStringLiteral("wealth_id")},
                         {m_groupId, m_item.id})
        || !transaction.commit()) {
        return error(4);
    }
    return CmdCreator::appendWealth(groupCreated, m_requestGroupId, m_groupId, m_item);
}

QString GetWealthListCmdFactory::name()
{
    return QStringLiteral("command::get_wealth_list");
}

Command* GetWealthListCmdFactory::create(const QDomElement& request)
{
    return new GetWealthListCommand(request.attribute(QStringLiteral("storage_id")).toLongLong(), QString(),
                                    QString());
}

QString ImportWealthCmdFactory::name()
{
    return QStringLiteral("command::import_wealth");
}

Command* ImportWealthCmdFactory::create(const QDomElement& request)
{
    if (!WarehouseUtils::rowsFit(request))
        return WarehouseUtils::refusedRequest(ImportWealthCommand::staticMetaObject);
    return new ImportWealthCommand(WarehouseUtils::readWealthItems(request),
                                   request.attribute(QStringLiteral("view_storage_id")).toLongLong());
}

QString AppendWealthCmdFactory::name()
{
    return QStringLiteral("command::append_wealth");
}

Command* AppendWealthCmdFactory::create(const QDomElement& request)
{
    WealthInfo item;
    item.fromXml(request);
    return new AppendWealthCommand(request.attribute(QStringLiteral("request_id")).toLongLong(),
                                   request.attribute(QStringLiteral("group_id")).toLongLong(), item);
}
