#pragma once

#include "Commands/icommandsfactory.h"
#include "warehouse/commands/warehousecommand.h"
#include "warehouse/materialinfo.h"

#include <QMap>

class WarehouseConnection;

// "command::create_material": a new, blank entry of the catalogue (only id
// and timestamp); a later change fills it in.
class CreateMaterialCommand : public WarehouseCommand
{
    Q_OBJECT

public:
    void execute() override;

private:
    static QString answer(WarehouseConnection& db);
};

// "command::get_materials_list": the catalogue in ascending id.
class GetMaterialsListCommand : public WarehouseCommand
{
    Q_OBJECT

public:
    void execute() override;

private:
    static QString answer(WarehouseConnection& db);
};

// "command::change_material": rewrites every column of an entry the client
// read last with the timestamp it sends; what the request lacks is cleared.
class ChangeMaterialCommand : public WarehouseCommand
{
    Q_OBJECT

public:
    explicit ChangeMaterialCommand(const MaterialInfo& material);
    void execute() override;

private:
    static QString answer(WarehouseConnection& db, MaterialInfo material);

    MaterialInfo m_material;
};

// "command::remove_materials": the listed entries; ids already gone are
// accepted.
class RemoveMaterialsCommand : public WarehouseCommand
{
    Q_OBJECT

public:
    explicit RemoveMaterialsCommand(const QMap<qint64, quint64>& timestamps);
    void execute() override;

private:
    static QString answer(WarehouseConnection& db, const QMap<qint64, quint64>& timestamps);

    QMap<qint64, quint64> m_timestamps;
};

class CreateMaterialCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};

class GetMaterialsListCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};

class ChangeMaterialCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};

class RemoveMaterialsCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};
