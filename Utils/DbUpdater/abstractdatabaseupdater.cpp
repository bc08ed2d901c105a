/*
 * Raises a database schema to newer versions by running numbered packets of patches in ascending
 * order. The add functions fill a packet, addPacket files it under its version, and upgrade runs
 * those above the given version. Each packet shares one transaction with the record of its
 * version, so the stored number tells where a later upgrade has to resume.
 */
#include "Utils/DbUpdater/abstractdatabaseupdater.h"

#include <QSqlDatabase>
#include <QSqlError>

#include "Utils/DbUpdater/columncreator.h"
#include "Utils/DbUpdater/simpleupdater.h"
#include "Utils/DbUpdater/tablecreator.h"
#include "Utils/DbUpdater/tableremover.h"
#include "databaseApi/database.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/transactionguard.h"
#include "logging.h"

namespace {

const QString kInfoTable = QStringLiteral("_info");

} // namespace

AbstractDatabaseUpdater::AbstractDatabaseUpdater()
    : m_versionColumn(QStringLiteral("version"))
{
}

void AbstractDatabaseUpdater::addTableCreator(PatchPacket& packet, const QString& table,
                                              const QString& columns)
{
    addPatch(packet, new TableCreator(table, columns));
}

void AbstractDatabaseUpdater::addColumnCreator(PatchPacket& packet, const QString& table,
                                               const QString& column, const QString& type)
{
    addPatch(packet, new ColumnCreator(table, column, type));
}

void AbstractDatabaseUpdater::addSimpleUpdater(PatchPacket& packet, const QString& sql)
{
    addPatch(packet, new SimpleUpdater(sql));
}

void AbstractDatabaseUpdater::addTableRemover(PatchPacket& packet, const QString& table)
{
    addPatch(packet, new TableRemover(table));
}

// The packet takes ownership of the patch through a shared pointer. Null stops a debug build at
// the assertion and is skipped in a release build.
void AbstractDatabaseUpdater::addPatch(PatchPacket& packet, DatabasePatch* patch)
{
    Q_ASSERT(patch);
    if (patch)
        packet.append(QSharedPointer<DatabasePatch>(patch));
}

// A second packet for the same version replaces the first.
void AbstractDatabaseUpdater::addPacket(int version, const PatchPacket& packet)
{
    m_packets.insert(version, packet);
}

int AbstractDatabaseUpdater::lastVersion() const
{
    // The last key of an empty map must not be read, hence the 0.
    return m_packets.isEmpty() ? 0 : m_packets.lastKey();
}

bool AbstractDatabaseUpdater::upgrade(QSqlDatabase* db, int fromVersion) const
{
    if (!db) {
        LOG_ERR << "db" << "is null";
        return false;
    }
    LOG_DBG << "Upgrading" << db->databaseName() << "from version" << fromVersion;
    const QSharedPointer<ISmetaDb> smeta = Database::instance()->getSmetaDb(db);
    // upperBound skips fromVersion itself: with packets 2, 3, 5 and 7 and version 3, only 5 and 7
    // run. The first failure ends the loop, and packets committed before it stay in place.
    for (auto it = m_packets.upperBound(fromVersion); it != m_packets.cend(); ++it) {
        if (!applyVersion(db, *smeta, it.key(), it.value()))
            return false;
    }
    // Runs after the loop because VACUUM cannot work inside a transaction. Its outcome does not
    // change the result, and it also runs when no packet was due.
    smeta->exec(QStringLiteral("VACUUM"));
    return true;
}

bool AbstractDatabaseUpdater::applyVersion(QSqlDatabase* db, ISmetaDb& smeta, int version,
                                           const PatchPacket& packet) const
{
    // Covers the patches and the version record together. The early returns below leave without a
    // commit, so a packet counts as applied only once commit() has succeeded.
    TransactionGuard transaction(smeta);
    if (!transaction.isOpen()) {
        LOG_ERR << DB_ERR << "Upgrade packet #" << version << " cannot begin a transaction:"
                << db->lastError().text();
        return false;
    }
    if (!DatabasePatch::applyPacket(packet, db)) {
        LOG_ERR << "Upgrade packet #" << version << " has failed";
        return false;
    }
    LOG_DBG << "Upgrade packet #" << version << " is OK";
    // Has to stay before the commit: recorded afterwards, a crash in between would leave the
    // patches applied under the old number, and the next upgrade would run them again.
    if (!recordVersion(smeta, version)) {
        LOG_ERR << DB_ERR << "Upgrade packet #" << version << " has failed: the version is not"
                << "recorded in" << kInfoTable;
        return false;
    }
    if (!transaction.commit()) {
        LOG_ERR << DB_ERR << "Upgrade packet #" << version << " has failed: commit:"
                << db->lastError().text();
        return false;
    }
    return true;
}

// The version goes into every row of "_info" and is read back, so that a
// schema whose "_info" holds no row fails loudly instead of re-running its
// packets at every start.
bool AbstractDatabaseUpdater::recordVersion(ISmetaDb& smeta, int version) const
{
    if (!smeta.updateField(kInfoTable, m_versionColumn, version, QString()))
        return false;
    int stored = 0;
    // An SQL update that matches no row is not an error, so success above does not prove that the
    // number was stored.
    return smeta.selectInt(QStringLiteral("SELECT %1 FROM %2").arg(m_versionColumn, kInfoTable),
                           &stored)
           && stored == version;
}
