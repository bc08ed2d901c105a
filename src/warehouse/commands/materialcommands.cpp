#include "warehouse/commands/materialcommands.h"

#include "CmdCreator/warehousereplies.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/transactionguard.h"
#include "warehouse/commands/warehouseconnection.h"
#include "warehouse/commands/warehouseutils.h"

#include <QSqlRecord>

using WarehouseUtils::error;

void CreateMaterialCommand::execute()
{
    omitDoneLine();
    WarehouseConnection db;
    emit signalSendCmd(socket, answer(db));
}

QString CreateMaterialCommand::answer(WarehouseConnection& db)
{
    MaterialInfo material;
    material.id = db.sql().nextId(QStringLiteral("materials"));
    if (material.id == 0)
        return error(4);
    material.timestamp = WarehouseUtils::makeTimestamp();
    QSqlRecord record;
    material.toSqlRecord(record, false);
    if (!db.sql().insertRecord(QStringLiteral("materials"), record))
        return error(4);
    return CmdCreator::createMaterial(material);
}

void GetMaterialsListCommand::execute()
{
    omitDoneLine();
    WarehouseConnection db;
    QList<QSqlRecord> rows;
    if (!db.sql().selectRecords(QStringLiteral("SELECT * FROM materials ORDER BY id ASC"), &rows)) {
        emit signalSendCmd(socket, error(4));
        return;
    }
    QList<MaterialInfo> materials;
    for (const QSqlRecord& row : qAsConst(rows)) {
        MaterialInfo material;
        material.fromSqlRecord(row);
        materials << material;
    }
    emit signalSendCmd(socket, CmdCreator::materialsList(materials));
}

ChangeMaterialCommand::ChangeMaterialCommand(const MaterialInfo& material)
    : m_material(material)
{
}

void ChangeMaterialCommand::execute()
{
    omitDoneLine();
    WarehouseConnection db;
    emit signalSendCmd(socket, answer(db));
}

QString ChangeMaterialCommand::answer(WarehouseConnection& db)
{
    const QString stale = WarehouseUtils::checkTimestamps(db, QStringLiteral("materials"),
                                                          {{m_material.id, m_material.timestamp}}, true);
    if (!stale.isEmpty())
        return stale;
    m_material.timestamp = WarehouseUtils::makeTimestamp();
    QSqlRecord record;
    m_material.toSqlRecord(record, true);
    if (!db.sql().updateRecord(QStringLiteral("materials"), record, QStringLiteral("id=%1").arg(m_material.id)))
        return error(4);
    return CmdCreator::changeMaterial(m_material);
}

RemoveMaterialsCommand::RemoveMaterialsCommand(const QMap<qint64, quint64>& timestamps)
    : m_timestamps(timestamps)
{
}

void RemoveMaterialsCommand::execute()
{
    omitDoneLine();
    WarehouseConnection db;
    emit signalSendCmd(socket, answer(db));
}

QString RemoveMaterialsCommand::answer(WarehouseConnection& db)
{
    const QString stale = WarehouseUtils::checkTimestamps(db, QStringLiteral("materials"), m_timestamps, false);
    if (!stale.isEmpty())
        return stale;
    const QString ids = WarehouseUtils::idList(m_timestamps.keys());
    TransactionGuard transaction(db.sql());
    if (!transaction.isOpen() || !db.sql().exec(QStringLiteral("DELETE FROM materials WHERE id IN (%1)").arg(ids))
        || !transaction.commit()) {
        return error(4);
    }
    return CmdCreator::removeMaterials(ids);
}

QString CreateMaterialCmdFactory::name()
{
    return QStringLiteral("command::create_material");
}

Command* CreateMaterialCmdFactory::create(const QDomElement&)
{
    return new CreateMaterialCommand;
}

QString GetMaterialsListCmdFactory::name()
{
    return QStringLiteral("command::get_materials_list");
}

Command* GetMaterialsListCmdFactory::create(const QDomElement&)
{
    return new GetMaterialsListCommand;
}

QString ChangeMaterialCmdFactory::name()
{
    return QStringLiteral("command::change_material");
}

Command* ChangeMaterialCmdFactory::create(const QDomElement& request)
{
    MaterialInfo material;
    material.fromXml(request);
    return new ChangeMaterialCommand(material);
}

QString RemoveMaterialsCmdFactory::name()
{
    return QStringLiteral("command::remove_materials");
}

Command* RemoveMaterialsCmdFactory::create(const QDomElement& request)
{
    if (!WarehouseUtils::rowsFit(request))
        return WarehouseUtils::refusedRequest(RemoveMaterialsCommand::staticMetaObject);
    return new RemoveMaterialsCommand(WarehouseUtils::readTimestamps(request));
}
