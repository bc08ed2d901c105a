/*
 * Answers the requests that create, list, change and remove storages. A factory parses the
 * request's XML into a StorageInfo or a map of ids to timestamps, the command keeps it, and
 * execute() hands a copy to a static answer(), which runs in the warehouse's turn and returns the
 * reply text. Changes and removals first compare the client's timestamps with the stored ones, so
 * a client working from an old reading is turned away before anything is written. A database
 * failure is answered with code 4.
 */
#include "warehouse/commands/storagecommands.h"

#include "CmdCreator/warehousereplies.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/transactionguard.h"
#include "warehouse/commands/warehouseconnection.h"
#include "warehouse/commands/warehouseutils.h"

using WarehouseUtils::error;

// The storage must not be null: execute() dereferences it without a test.
CreateStorageCommand::CreateStorageCommand(std::unique_ptr<StorageInfo> storage)
    : m_storage(std::move(storage))
{
}

void CreateStorageCommand::execute()
{
    // The work may run after execute() has returned, so it captures a plain copy. Capturing the
    // unique_ptr itself would not compile either, as std::function needs a copyable callable.
    const StorageInfo storage = *m_storage;
    answerInTurn(OffThread::Change, [storage](WarehouseConnection& db) { return answer(db, storage); });
}

QString CreateStorageCommand::answer(WarehouseConnection& db, StorageInfo storage)
{
    // An id of 0 means that none could be had, so it is never used for a row.
    storage.id = db.sql().nextId(QStringLiteral("storages"));
    if (storage.id == 0)
        return error(4);
    // Set on the struct, not just in the insert, because the reply is built from the same struct
    // and has to match the stored row.
    storage.timestamp = WarehouseUtils::makeTimestamp();
    // A new storage holds nothing: the flag is never the client's to set,
    // or a stocked storage could be marked empty and removed.
    storage.is_empty = true;
    // A null name is passed as a null value, while an empty one stays text.
    const QVariant name = storage.name.isNull() ? QVariant(QVariant::String) : QVariant(storage.name);
    // Columns and values are paired by position, so both lists must change together. The 1 is the
    // stored form of is_empty.
    if (!db.sql().insert(QStringLiteral("storages"),
                         {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("active"),
                          QStringLiteral("is_empty"), QStringLiteral("timestamp")},
                         {storage.id, name, storage.state, 1, storage.timestamp})) {
        return error(4);
    }
    return CmdCreator::createStorage(storage);
}

void GetStoragesListCommand::execute()
{
    // There is nothing to copy from the command, so the static function itself serves as the work.
    answerInTurn(OffThread::Answer, &GetStoragesListCommand::answer);
}

QString GetStoragesListCommand::answer(WarehouseConnection& db)
{
    QList<QSqlRecord> rows;
    if (!db.sql().selectRecords(QStringLiteral("SELECT * FROM storages ORDER BY id ASC"), &rows))
        return error(4);
    QList<StorageInfo> storages;
    for (const QSqlRecord& row : qAsConst(rows)) {
        StorageInfo storage;
        storage.id = row.value(QStringLiteral("id")).toLongLong();
        storage.name = row.value(QStringLiteral("name")).toString();
        storage.state = row.value(QStringLiteral("active")).toInt();
        // Only the text "1" counts as empty; a null or a 0 reads as holding stock.
        storage.is_empty = row.value(QStringLiteral("is_empty")).toString() == QLatin1String("1");
        storage.timestamp = row.value(QStringLiteral("timestamp")).toULongLong();
        storages << storage;
    }
    return CmdCreator::storagesList(storages);
}

ChangeStorageCommand::ChangeStorageCommand(std::unique_ptr<StorageInfo> storage)
    : m_storage(std::move(storage))
{
}

void ChangeStorageCommand::execute()
{
    const StorageInfo storage = *m_storage;
    answerInTurn(OffThread::Change, [storage](WarehouseConnection& db) { return answer(db, storage); });
}

QString ChangeStorageCommand::answer(WarehouseConnection& db, StorageInfo storage)
{
    // The exact count makes a missing storage an error: one id sent and no row found gives code
    // 12. Without it the update would match no row and the client would still be told of success.
    const QString stale =
        WarehouseUtils::checkTimestamps(db, QStringLiteral("storages"), {{storage.id, storage.timestamp}}, true);
    if (!stale.isEmpty())
        return stale;
    // Replaced only after the test above, which needs the client's value. If two clients both read
    // stamp 100 and the first one's change stores 205, the second still sends 100 and gets code
    // 12.
    storage.timestamp = WarehouseUtils::makeTimestamp();
    // The stored flag stays: only the material-value requests know whether
    // a storage holds stock.
    const QVariant name = storage.name.isNull() ? QVariant(QVariant::String) : QVariant(storage.name);
    if (!db.sql().update(QStringLiteral("storages"),
                         {QStringLiteral("name"), QStringLiteral("active"), QStringLiteral("timestamp")},
                         {name, storage.state, storage.timestamp}, QStringLiteral("id=%1").arg(storage.id))) {
        return error(4);
    }
    return CmdCreator::changeStorage(storage);
}

RemoveStoragesCommand::RemoveStoragesCommand(const QMap<qint64, quint64>& timestamps)
    : m_timestamps(timestamps)
{
}

void RemoveStoragesCommand::execute()
{
    const QMap<qint64, quint64> timestamps = m_timestamps;
    answerInTurn(OffThread::Change, [timestamps](WarehouseConnection& db) { return answer(db, timestamps); });
}

QString RemoveStoragesCommand::answer(WarehouseConnection& db, const QMap<qint64, quint64>& timestamps)
{
    // Without the exact count, an id that is already gone passes, so repeating a removal does no
    // harm.
    const QString stale = WarehouseUtils::checkTimestamps(db, QStringLiteral("storages"), timestamps, false);
    if (!stale.isEmpty())
        return stale;
    const QString ids = WarehouseUtils::idList(timestamps.keys());
    QStringList stocked;
    // One stocked storage stops the whole request: if 3, 4 and 5 are listed and 4 holds stock,
    // none is deleted and the reply carries the name of 4.
    if (!db.sql().selectColumnStrings(
            QStringLiteral("SELECT name FROM storages WHERE is_empty!=1 AND id IN (%1)").arg(ids), QStringLiteral("name"),
            &stocked)) {
        return error(4);
    }
    if (!stocked.isEmpty())
        return CmdCreator::removeStorages(false, stocked.join(QStringLiteral(", ")));
    TransactionGuard transaction(db.sql());
    QStringList wealthIds;
    // The chain stops at the first step that fails, and commit() comes last, so it is reached only
    // when every deletion went through. The material values are found by storage_id in their own
    // table, so they can still be read after their storages are deleted.
    if (!transaction.isOpen() || !db.sql().exec(QStringLiteral("DELETE FROM storages WHERE id IN (%1)").arg(ids))
        || !db.sql().selectColumnStrings(QStringLiteral("SELECT id FROM wealth WHERE storage_id IN (%1)").arg(ids),
                                         QStringLiteral("id"), &wealthIds)
        || !WarehouseUtils::deleteWealth(db, wealthIds) || !transaction.commit()) {
        return error(4);
    }
    // Lists the ids as requested, including any that were gone beforehand.
    return CmdCreator::removeStorages(true, ids);
}

QString CreateStorageCmdFactory::name()
{
    return QStringLiteral("command::create_storage");
}

Command* CreateStorageCmdFactory::create(const QDomElement& request)
{
    auto storage = std::make_unique<StorageInfo>();
    storage->fromXml(request);
    return new CreateStorageCommand(std::move(storage));
}

QString GetStoragesListCmdFactory::name()
{
    return QStringLiteral("command::get_storages_list");
}

Command* GetStoragesListCmdFactory::create(const QDomElement&)
{
    return new GetStoragesListCommand;
}

QString ChangeStorageCmdFactory::name()
{
    return QStringLiteral("command::change_storage");
}

Command* ChangeStorageCmdFactory::create(const QDomElement& request)
{
    auto storage = std::make_unique<StorageInfo>();
    storage->fromXml(request);
    return new ChangeStorageCommand(std::move(storage));
}

QString RemoveStoragesCmdFactory::name()
{
    return QStringLiteral("command::remove_storages");
}

Command* RemoveStoragesCmdFactory::create(const QDomElement& request)
{
    // Tested before the rows are read, so a list that does not fit is never turned into a map.
    if (!WarehouseUtils::rowsFit(request))
        return createRefused();
    return new RemoveStoragesCommand(WarehouseUtils::readTimestamps(request));
}

// Needs only the class's meta object, as no RemoveStoragesCommand is built for a refused request.
Command* RemoveStoragesCmdFactory::createRefused()
{
    return WarehouseUtils::refusedRequest(RemoveStoragesCommand::staticMetaObject);
}
