/*
 * Answers with the wealth rows of a storage and their group links, and creates new rows by import
 * or by appending a single one. Both creating commands take the author from the session's user and
 * write inside a transaction. An import goes through createThenList(), which runs the write,
 * builds the list on the same connection once the write has succeeded, and then sends that list
 * through a second list command holding the finished text. An append answers with its new row
 * alone. Failures travel as complete answer texts, and an empty text from the import means
 * success.
 */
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

GetWealthListCommand::GetWealthListCommand(qint64 storageId)
    : m_storageId(storageId)
{
}

// Holds a list that has already been built. With m_read set, execute() sends this text and does no
// database work; answerFor() creates the command this way.
GetWealthListCommand::GetWealthListCommand(const QString& list)
    : m_read(true)
    , m_list(list)
{
}

void GetWealthListCommand::execute()
{
    if (m_read) {
        omitDoneLine();
        emit signalSendCmd(socket, m_list);
        return;
    }
    const qint64 storageId = m_storageId;
    answerInTurn(OffThread::Answer,
                 [storageId](WarehouseConnection& db) { return answer(db, storageId, QString(), QString()); });
}

// Reads the rows, then the group links of those rows, then the request links of those groups, each
// step using the ids found by the one before. selectedIds goes into the list reply, and a
// non-empty leadingMessage is placed ahead of it.
QString GetWealthListCommand::answer(WarehouseConnection& db, qint64 storageId, const QString& selectedIds,
                                     const QString& leadingMessage)
{
    QHash<qint64, QSqlRecord> rows;
    // For -1 the condition compares the column with itself, "w.storage_id=w.storage_id", and so
    // takes rows of any storage; for 5 it becomes "w.storage_id=5". The inner join leaves out rows
    // whose storage does not exist.
    const QString storage = storageId == -1 ? QStringLiteral("w.storage_id") : QString::number(storageId);
    if (!db.sql().selectRecordsByKey(QStringLiteral("SELECT w.*, s.name storage_name FROM wealth w INNER JOIN "
                                                    "storages s ON s.id=w.storage_id WHERE w.storage_id=%1")
                                         .arg(storage),
                                     QStringLiteral("id"), &rows)) {
        return error(4);
    }
    QList<WealthInfo> wealth;
    // Names already looked up, by user id, so a list with many rows of one user asks userName()
    // once for that user.
    QHash<qint64, QString> names;
    for (const QSqlRecord& row : qAsConst(rows)) {
        WealthInfo item;
        item.fromSqlRecord(row);
        if (!names.contains(item.user_id))
            names.insert(item.user_id, WarehouseUtils::userName(item.user_id));
        item.user = names.value(item.user_id);
        wealth << item;
    }
    // The rows come out of a QHash, which has no fixed order; sorting by id gives the client a
    // stable one.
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
        // With no groups there is nothing to look up, and the IN list of the statement would be
        // empty.
        if (!groups.isEmpty()) {
            QList<QSqlRecord> requests;
            if (!db.sql().selectRecords(QStringLiteral("SELECT group_id, wealth_group_id FROM request_groups "
                                                       "WHERE wealth_group_id IN (%1)")
                                            .arg(WarehouseUtils::idList(groups)),
                                        &requests)) {
                return error(4);
            }
            // The request's group comes first in the pair and the wealth group second, matching
            // the column order of the SELECT.
            for (const QSqlRecord& request : qAsConst(requests))
                requestLinks << qMakePair(request.value(0).toLongLong(), request.value(1).toLongLong());
        }
        // Pairs compare by their first member and then by their second, so both lists end up
        // ordered by group and then by what it is linked to.
        std::sort(wealthLinks.begin(), wealthLinks.end());
        std::sort(requestLinks.begin(), requestLinks.end());
    }
    const QString list = CmdCreator::wealthList(wealth, wealthLinks, requestLinks, selectedIds);
    return leadingMessage.isEmpty() ? list : CmdCreator::combinedCommand({leadingMessage, list});
}

// Builds the list a creating request answers with: the new ids are passed as the selected ones,
// and the notice of the write goes ahead of the list.
QString GetWealthListCommand::listAfter(WarehouseConnection& db, qint64 storageId, const QList<qint64>& newIds,
                                        const QString& notice)
{
    return answer(db, storageId, WarehouseUtils::idList(newIds), notice);
}

void GetWealthListCommand::answerFor(Command& outer, const QString& list)
{
    // On the command channel the socket goes with its connection.
    const WorkScheduler::Gone& gone = outer.context().gone;
    // Once the connection is gone outer.socket must not be used, so this returns before the socket
    // is handed on.
    if (gone && gone->load())
        return;
    GetWealthListCommand listRequest(list);
    // The list command's answer is emitted again by outer, so it reaches whoever is connected to
    // outer. The connection ends when listRequest goes out of scope.
    QObject::connect(&listRequest, &Command::signalSendCmd, &outer, &Command::signalSendCmd);
    CommandFrame::Session session;
    session.source = SessionSource::Request;
    // The list command runs under the session of the request that created the rows, with that
    // request's socket and peer.
    session.requestSessionId = outer.context().sessionId;
    CommandFrame::run(listRequest, session, outer.socket, outer.context().peer);
}

ImportWealthCommand::ImportWealthCommand(const WarehouseUtils::SentRows& rows, qint64 viewStorageId)
    : m_rows(rows)
    , m_viewStorageId(viewStorageId)
{
}

namespace {
// What a creating request leaves for its answer: the failure answer, or
// else the list it answers with.
struct CreatedRows
{
    // Empty when the write succeeded; otherwise list stays empty and this text is sent in its
    // place.
    QString failure;
    QString list;
};
} // namespace

// Splits the request in two: the first function works on the database connection, the second sends
// the result through this command. create returns empty text on success and fills the new ids and
// the notice, which are used in that case alone.
void CreatingWealthCommand::createThenList(qint64 viewStorageId, Write create)
{
    finishInTurn<CreatedRows>(
        OffThread::Change,
        [create, viewStorageId](WarehouseConnection& db) {
            CreatedRows created;
            QList<qint64> newIds;
            QString notice;
            created.failure = create(db, &newIds, &notice);
            // The list is read after create has returned. import() has committed by then, so the
            // list includes the new rows when they lie in the viewed storage.
            if (created.failure.isEmpty())
                created.list = GetWealthListCommand::listAfter(db, viewStorageId, newIds, notice);
            return created;
        },
        [this](const CreatedRows& created) {
            if (!created.failure.isEmpty())
                emit signalSendCmd(socket, created.failure);
            else
                GetWealthListCommand::answerFor(*this, created.list);
        });
}

void ImportWealthCommand::execute()
{
    const WarehouseUtils::SentRows rows = m_rows;
    // The user id is copied out here so that the work does not have to reach back into the
    // command's context.
    const qint64 user = context().user.id;
    createThenList(m_viewStorageId, [rows, user](WarehouseConnection& db, QList<qint64>* newIds, QString* notice) {
        return import(db, rows.rows(), user, newIds, notice);
    });
}

// Gives each item a row, a group of its own and a state for that group, then recomputes the states
// and the storages' emptiness. Returns empty text after the commit, or else the failure answer.
QString ImportWealthCommand::import(WarehouseConnection& db, QList<WealthInfo> items, qint64 user,
                                   QList<qint64>* newIds, QString* notice)
{
    // Rows and groups are numbered upwards from one starting id each. With firstId 100, firstGroup
    // 40 and three items, the rows become 100 to 102 and their groups 40 to 42. A start of 0
    // counts as a failure.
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
    // One stamp serves the whole import, so its rows all carry the same timestamp.
    const quint64 stamp = WarehouseUtils::makeTimestamp();
    QList<qint64> groups;
    for (int i = 0; i < items.size(); ++i) {
        WealthInfo& item = items[i];
        const qint64 group = firstGroup + i;
        item.id = firstId + i;
        item.timestamp = stamp;
        // Overwrites whatever author the request carried with the session's user.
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
    // groups received one entry per item in the loop above, so the same index i pairs each group
    // with its item here.
    for (int i = 0; i < items.size(); ++i) {
        if (!db.sql().insert(QStringLiteral("wealth_states"),
                             {QStringLiteral("group_id"), QStringLiteral("storage_id"), QStringLiteral("hash")},
                             {groups.at(i), items.at(i).storage_id, items.at(i).stateHash()})) {
            return error(4);
        }
    }
    bool failed = false;
    *notice = WarehouseUtils::updateGroupStates(db, groups, &failed);
    // On failure updateGroupStates() returns the code 4 answer in place of a notice, so that text
    // is passed on as the failure.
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
    const Target target{m_requestGroupId, m_groupId, m_item};
    const qint64 user = context().user.id;
    answerInTurn(OffThread::Change, [target, user](WarehouseConnection& db) { return answer(db, target, user); });
}

// Decides whether the new row has somewhere to go. A request group must exist and the item be of
// kind 1; a wealth group must exist too. When both ids are given both are tested, and when both
// are 0 the answer is false.
bool AppendWealthCommand::targetExists(WarehouseConnection& db, const Target& target)
{
    // A failed query counts as not found, so the caller then answers with code 4 as well.
    const auto found = [&db](const QString& sql) {
        qint64 value = 0;
        return db.sql().selectLongLong(sql, &value) && value != 0;
    };
    if (target.requestGroupId != 0) {
        // Only plan rows enter a request group.
        if (target.item.operation_type != 1
            || !found(QStringLiteral("SELECT group_id FROM request_groups WHERE group_id=%1")
                          .arg(target.requestGroupId)))
            return false;
    }
    if (target.groupId != 0)
        return found(QStringLiteral("SELECT group_id FROM wealth_groups WHERE group_id=%1").arg(target.groupId));
    // No wealth group was named. This is accepted with a request group, for which answer() then
    // creates a new wealth group.
    return target.requestGroupId != 0;
}

QString AppendWealthCommand::answer(WarehouseConnection& db, Target target, qint64 user)
{
    if (!targetExists(db, target))
        return error(4);
    WealthInfo& item = target.item;
    item.timestamp = WarehouseUtils::makeTimestamp();
    item.user_id = user;
    // The name is filled in for the reply, which carries the item back to the client.
    item.user = WarehouseUtils::userName(item.user_id);
    item.id = db.sql().nextId(QStringLiteral("wealth"));
    if (item.id == 0)
        return error(4);
    TransactionGuard transaction(db.sql());
    QSqlRecord record;
    item.toSqlRecord(record, false);
    if (!transaction.isOpen() || !db.sql().insertRecord(QStringLiteral("wealth"), record))
        return error(4);
    bool groupCreated = false;
    qint64 groupId = target.groupId;
    // targetExists() has made sure that a request group is given whenever groupId is 0, so the new
    // group can be linked to it. With an existing group no request link is added.
    if (groupId == 0) {
        groupId = SqlUtils::instance(true)->nextId(db.connection(), QStringLiteral("wealth_groups"),
                                                   QStringLiteral("group_id"));
        if (groupId == 0
            || !db.sql().insert(QStringLiteral("request_groups"),
                                {QStringLiteral("group_id"), QStringLiteral("wealth_group_id")},
                                {target.requestGroupId, groupId})) {
            return error(4);
        }
        groupCreated = true;
    }
    // The row's link to its group is written for a new and an existing group alike, and the commit
    // follows only if that succeeds.
    if (!db.sql().insert(QStringLiteral("wealth_groups"), {QStringLiteral("group_id"), QStringLiteral("wealth_id")},
                         {groupId, item.id})
        || !transaction.commit()) {
        return error(4);
    }
    return CmdCreator::appendWealth(groupCreated, target.requestGroupId, groupId, item);
}

QString GetWealthListCmdFactory::name()
{
    return QStringLiteral("command::get_wealth_list");
}

Command* GetWealthListCmdFactory::create(const QDomElement& request)
{
    // A missing or unreadable storage_id becomes 0, which is not the -1 that asks for the rows of
    // any storage.
    return new GetWealthListCommand(request.attribute(QStringLiteral("storage_id")).toLongLong());
}

QString ImportWealthCmdFactory::name()
{
    return QStringLiteral("command::import_wealth");
}

Command* ImportWealthCmdFactory::create(const QDomElement& request)
{
    if (!WarehouseUtils::rowsFit(request))
        return createRefused();
    return new ImportWealthCommand(WarehouseUtils::SentRows(request),
                                   request.attribute(QStringLiteral("view_storage_id")).toLongLong());
}

Command* ImportWealthCmdFactory::createRefused()
{
    return WarehouseUtils::refusedRequest(ImportWealthCommand::staticMetaObject);
}

QString AppendWealthCmdFactory::name()
{
    return QStringLiteral("command::append_wealth");
}

Command* AppendWealthCmdFactory::create(const QDomElement& request)
{
    WealthInfo item;
    item.fromXml(request);
    // The item comes from the request element itself, so there is no list to bound. Ids that are
    // absent read as 0, which targetExists() takes as not given.
    return new AppendWealthCommand(request.attribute(QStringLiteral("request_id")).toLongLong(),
                                   request.attribute(QStringLiteral("group_id")).toLongLong(), item);
}
