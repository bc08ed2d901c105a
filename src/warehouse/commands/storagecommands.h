/*
 * Declares the storage requests in pairs: a factory that gives the request's name and builds the
 * command from its XML, and a command whose execute() queues a static answer() for the warehouse's
 * turn. Being static, answer() sees only the connection and the copies handed to it, which keeps
 * the worker off the command's members. Nothing is written by execute() itself.
 */
#pragma once

#include "Commands/icommandsfactory.h"
#include "warehouse/commands/warehousecommand.h"
#include "warehouse/storageinfo.h"

#include <QMap>

#include <memory>

class WarehouseConnection;

// "command::create_storage": a new storage, empty, with the next id.
class CreateStorageCommand : public WarehouseCommand
{
    Q_OBJECT

public:
    explicit CreateStorageCommand(std::unique_ptr<StorageInfo> storage);
    void execute() override;

private:
    // Takes the storage by value because it fills in the id, timestamp and empty flag on its own
    // copy and builds the reply from that.
    static QString answer(WarehouseConnection& db, StorageInfo storage);

    // Never null when it comes from the factory; execute() relies on that.
    std::unique_ptr<StorageInfo> m_storage;
};

// "command::get_storages_list": every storage in ascending id.
class GetStoragesListCommand : public WarehouseCommand
{
    Q_OBJECT

public:
    void execute() override;

private:
    static QString answer(WarehouseConnection& db);
};

// "command::change_storage": name and state of a storage the client read
// last with the timestamp it sends.
class ChangeStorageCommand : public WarehouseCommand
{
    Q_OBJECT

public:
    explicit ChangeStorageCommand(std::unique_ptr<StorageInfo> storage);
    void execute() override;

private:
    // By value, since the client's timestamp is overwritten with a new one once it has passed the
    // test.
    static QString answer(WarehouseConnection& db, StorageInfo storage);

    std::unique_ptr<StorageInfo> m_storage;
};

// "command::remove_storages": the listed storages with their material
// values, only when none of them holds stock.
class RemoveStoragesCommand : public WarehouseCommand
{
    Q_OBJECT

public:
    explicit RemoveStoragesCommand(const QMap<qint64, quint64>& timestamps);
    void execute() override;

private:
    static QString answer(WarehouseConnection& db, const QMap<qint64, quint64>& timestamps);

    // Storage id to the timestamp the client last read for it.
    QMap<qint64, quint64> m_timestamps;
};

class CreateStorageCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};

class GetStoragesListCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};

class ChangeStorageCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};

class RemoveStoragesCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    // Also what create() returns when the request lists more rows than are accepted.
    Command* createRefused() override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};
