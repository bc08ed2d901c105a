/*
 * Holds the warehouse schema as numbered packets, registered once in the constructor and applied
 * by the base class. A new file starts from version 0 and an existing one from the number stored
 * in _info. Both paths switch the file to write-ahead logging before any packet runs.
 */
#include "warehouse/wealthdbupdater.h"

#include <QSharedPointer>
#include <QString>

#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "Utils/Sql/sqlmgr.h"

namespace {

const QString kWealth = QStringLiteral("wealth");

} // namespace

// The static is built on the first call, so the packets are registered exactly once, even when
// threads arrive together.
WealthDbUpdater* WealthDbUpdater::instance()
{
    static WealthDbUpdater updater;
    return &updater;
}

// Packets go in by rising version. The order matters for content too: packets 5 to 7 add columns
// to the table that packet 2 creates.
WealthDbUpdater::WealthDbUpdater()
{
    addStoragesPacket();
    addWealthPacket();
    addMaterialsPacket();
    addStatesPacket();
    addWealthColumnPackets();
}

bool WealthDbUpdater::createDatabase(QSqlDatabase* db)
{
    // SQLite cannot change into or out of write-ahead mode inside a transaction, so this call has
    // to stay outside one.
    SqlMgr::useWriteAheadLog(db);
    return upgrade(db, 0);
}

int WealthDbUpdater::updateDatabase(QSqlDatabase* db)
{
    int version = 0;
    const QSharedPointer<ISmetaDb> smeta = Database::instance()->getSmetaDb(db);
    if (!smeta->selectInt(QStringLiteral("SELECT version FROM _info"), &version))
        return version;
    // Every process that opens the file prepares it first, so a file of an
    // older program or restored from an older archive changes mode here. A
    // file this program cannot read, or of a newer one, is left as it is.
    if (version <= lastVersion())
        SqlMgr::useWriteAheadLog(db);
    // A file at version 4 gets packets 5 to 7 here, and the method still returns 4.
    if (version < lastVersion())
        upgrade(db, version);
    return version;
}

void WealthDbUpdater::addStoragesPacket()
{
    PatchPacket p;
    addTableCreator(p, QStringLiteral("_info"), QStringLiteral("version INTEGER(8)"));
    // The row goes in with its table, as updateDatabase reads the version from it.
    addSimpleUpdater(p, QStringLiteral("INSERT INTO _info (version) VALUES (1)"));
    addTableCreator(p, QStringLiteral("storages"),
                    QStringLiteral("id INTEGER NOT NULL PRIMARY KEY, name TEXT NOT NULL, "
                                   "active INTEGER(1) NOT NULL DEFAULT 1, "
                                   "is_empty INTEGER(1) NOT NULL DEFAULT 1, "
                                   "timestamp INTEGER NOT NULL"));
    addPacket(1, p);
}

void WealthDbUpdater::addWealthPacket()
{
    PatchPacket p;
    // The columns that are NOT NULL without a default must be set before an insert. SqlFields
    // leaves out a 0 when inserting, so a row with operation_type 0 or user_id 0 is refused by the
    // table.
    addTableCreator(p, kWealth,
                    QStringLiteral(
                        "id INTEGER NOT NULL PRIMARY KEY, storage_id INTEGER NOT NULL, "
                        "depend_id INTEGER, date VARCHAR(8) NOT NULL, "
                        "operation_type INTEGER NOT NULL, resource_type INTEGER, "
                        "group_name VARCHAR, user_id INTEGER NOT NULL, construction VARCHAR, "
                        "plan_name VARCHAR, plan_id INTEGER, resource_code VARCHAR, "
                        "resource_name VARCHAR, plan_unit varchar, plan_unit_price REAL, "
                        "delivery_date VARCHAR(8), work VARCHAR, work_id INTEGER, "
                        "plan_quantity REAL, request_date VARCHAR(8), fact_quantity REAL, "
                        "producer_consumer VARCHAR, fact_resource_name VARCHAR, "
                        "fact_unit VARCHAR, fact_unit_price REAL, timestamp INTEGER NOT NULL"));
    // Neither link table declares a foreign key or a unique pair, so the code that writes the
    // links has to keep them in step with the rows they name.
    addTableCreator(p, QStringLiteral("wealth_groups"),
                    QStringLiteral("id INTEGER NOT NULL PRIMARY KEY, group_id INTEGER NOT NULL, "
                                   "wealth_id INTEGER NOT NULL"));
    addTableCreator(p, QStringLiteral("request_groups"),
                    QStringLiteral("id INTEGER NOT NULL PRIMARY KEY, group_id INTEGER NOT NULL, "
                                   "wealth_group_id INTEGER NOT NULL"));
    addPacket(2, p);
}

void WealthDbUpdater::addMaterialsPacket()
{
    PatchPacket p;
    addTableCreator(p, QStringLiteral("materials"),
                    QStringLiteral("id INTEGER NOT NULL PRIMARY KEY, code VARCHAR, name VARCHAR, "
                                   "producer VARCHAR, unit VARCHAR, price REAL, "
                                   "timestamp INTEGER NOT NULL"));
    addPacket(3, p);
}

void WealthDbUpdater::addStatesPacket()
{
    PatchPacket p;
    // UNIQUE on group_id limits a wealth group to one state row; a second insert for it fails. The
    // hash is not unique, so several groups may share one.
    addTableCreator(p, QStringLiteral("wealth_states"),
                    QStringLiteral("id INTEGER NOT NULL PRIMARY KEY, "
                                   "group_id INTEGER NOT NULL UNIQUE, "
                                   "storage_id INTEGER NOT NULL, hash VARCHAR NOT NULL, "
                                   "balance REAL NOT NULL DEFAULT 0, "
                                   "reserve REAL NOT NULL DEFAULT 0"));
    addPacket(4, p);
}

// Each later column has a packet of its own, because a file already past version 2 does not run
// packet 2 again and would miss a column added there.
void WealthDbUpdater::addWealthColumnPackets()
{
    PatchPacket p5;
    addColumnCreator(p5, kWealth, QStringLiteral("depend_hash"), QStringLiteral("VARCHAR"));
    addPacket(5, p5);

    PatchPacket p6;
    // SQLite adds a NOT NULL column only with a default that is not NULL; rows already stored then
    // read 1.
    addColumnCreator(p6, kWealth, QStringLiteral("plan_unit_price_valid"),
                     QStringLiteral("INTEGER(1) NOT NULL DEFAULT 1"));
    addPacket(6, p6);

    PatchPacket p7;
    addColumnCreator(p7, kWealth, QStringLiteral("deliv_approved_date"), QStringLiteral("VARCHAR(8)"));
    addPacket(7, p7);
}
