/*
 * Creates, lists, changes and deletes rows of the materials table on request. Each factory turns a
 * request into a command, whose execute gives answerInTurn a function that takes a connection and
 * returns the text of the reply. Changing and deleting depend on timestamps: creating or changing
 * a row here gives it a new stamp, and checkTimestamps looks at the stamps the client sent before
 * anything is written.
 */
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
    answerInTurn(OffThread::Change, &CreateMaterialCommand::answer);
}

// Takes nothing from the request: the row is stored with a new id, a new stamp and otherwise the
// values a fresh MaterialInfo has.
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
    answerInTurn(OffThread::Answer, &GetMaterialsListCommand::answer);
}

QString GetMaterialsListCommand::answer(WarehouseConnection& db)
{
    QList<QSqlRecord> rows;
    if (!db.sql().selectRecords(QStringLiteral("SELECT * FROM materials ORDER BY id ASC"), &rows))
        return error(4);
    QList<MaterialInfo> materials;
    for (const QSqlRecord& row : qAsConst(rows)) {
        MaterialInfo material;
        material.fromSqlRecord(row);
        materials << material;
    }
    return CmdCreator::materialsList(materials);
}

ChangeMaterialCommand::ChangeMaterialCommand(const MaterialInfo& material)
    : m_material(material)
{
}

void ChangeMaterialCommand::execute()
{
    const MaterialInfo material = m_material;
    // The lambda holds its own copy of the material and calls a static answer, so neither needs
    // the command itself.
    answerInTurn(OffThread::Change, [material](WarehouseConnection& db) { return answer(db, material); });
}

QString ChangeMaterialCommand::answer(WarehouseConnection& db, MaterialInfo material)
{
    // Has to run before the new stamp is set, as it needs the one the client sent. A text that is
    // not empty is the reply, and nothing is written.
    const QString stale = WarehouseUtils::checkTimestamps(db, QStringLiteral("materials"),
                                                          {{material.id, material.timestamp}}, true);
    if (!stale.isEmpty())
        return stale;
    // Set before the record is filled, so that the table and the material handed to the reply
    // carry the same stamp.
    material.timestamp = WarehouseUtils::makeTimestamp();
    QSqlRecord record;
    material.toSqlRecord(record, true);
    if (!db.sql().updateRecord(QStringLiteral("materials"), record, QStringLiteral("id=%1").arg(material.id)))
        return error(4);
    return CmdCreator::changeMaterial(material);
}

RemoveMaterialsCommand::RemoveMaterialsCommand(const QMap<qint64, quint64>& timestamps)
    : m_timestamps(timestamps)
{
}

void RemoveMaterialsCommand::execute()
{
    const QMap<qint64, quint64> timestamps = m_timestamps;
    answerInTurn(OffThread::Change, [timestamps](WarehouseConnection& db) { return answer(db, timestamps); });
}

QString RemoveMaterialsCommand::answer(WarehouseConnection& db, const QMap<qint64, quint64>& timestamps)
{
    // The whole list is checked before the deletion, so a complaint about it leaves all the rows
    // in place.
    const QString stale = WarehouseUtils::checkTimestamps(db, QStringLiteral("materials"), timestamps, false);
    if (!stale.isEmpty())
        return stale;
    const QString ids = WarehouseUtils::idList(timestamps.keys());
    TransactionGuard transaction(db.sql());
    // The chain stops at the first step that fails: without an open transaction nothing is
    // deleted, and a deletion that fails is not committed.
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
    // Checked before readTimestamps goes through the request, which can name many rows; one that
    // does not fit becomes a refusal command.
    if (!WarehouseUtils::rowsFit(request))
        return createRefused();
    return new RemoveMaterialsCommand(WarehouseUtils::readTimestamps(request));
}

Command* RemoveMaterialsCmdFactory::createRefused()
{
    return WarehouseUtils::refusedRequest(RemoveMaterialsCommand::staticMetaObject);
}
