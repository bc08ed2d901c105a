#pragma once

#include <QMap>
#include <QString>

#include "Utils/DbUpdater/databasepatch.h"

class QSqlDatabase;
class ISmetaDb;

// Brings an SQLite file from the schema version it stores (the one row of
// table "_info") up to the newest, one packet of patches per version. Each
// packet runs in one transaction together with the new version number, so a
// failing packet leaves the file at the last good version and the next start
// resumes there.
//
// A concrete updater fills the packets once (addPacket) and calls upgrade at
// start-up; the first packet of a schema creates "_info" with its one row.
class AbstractDatabaseUpdater
{
public:
    AbstractDatabaseUpdater();

    // Each appends one patch to the packet, which owns it from then on.
    static void addTableCreator(PatchPacket& packet, const QString& table, const QString& columns);
    static void addColumnCreator(PatchPacket& packet, const QString& table, const QString& column,
                                 const QString& type);
    static void addSimpleUpdater(PatchPacket& packet, const QString& sql);
    static void addTableRemover(PatchPacket& packet, const QString& table);
    static void addPatch(PatchPacket& packet, DatabasePatch* patch);

    // Stores the packet of a version, replacing one stored before under it.
    void addPacket(int version, const PatchPacket& packet);

    // The largest version; 0 without packets.
    int lastVersion() const;

    // Applies every packet above fromVersion in ascending order, then
    // compacts the file. Stops at the first packet that fails (rolled back
    // whole, no compaction) and returns false.
    bool upgrade(QSqlDatabase* db, int fromVersion) const;

private:
    bool applyVersion(QSqlDatabase* db, ISmetaDb& smeta, int version,
                      const PatchPacket& packet) const;
    bool recordVersion(ISmetaDb& smeta, int version) const;

    QMap<int, PatchPacket> m_packets;
    QString m_versionColumn;
};
