#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include "Utils/DbUpdater/abstractdatabaseupdater.h"

class QSqlDatabase;

// The storage database's schema: version packets 1 to 63 that build a new
// "storage_db" or bring an older one up to date. One per process.
class StorageDbUpdater : public AbstractDatabaseUpdater
{
public:
    static StorageDbUpdater* instance();

    // A file created by this start: every packet from version 1 on. Returns
    // the result of the upgrade (1 done, 0 failed).
    int createDatabase(QSqlDatabase* db);
    // An existing file: the packets above its stored version. Returns the
    // version read (0 when it cannot be read; nothing is applied then).
    int updateDatabase(QSqlDatabase* db);

private:
    StorageDbUpdater();

    void addPackets1To10();
    void addPackets11To20();
    void addPackets21To30();
    void addPackets31To40();
    void addPackets41To50();
    void addPackets51To62();
    void addPackets63To70();
    // The columns that a packet adds to one table, in order.
    void addColumns(PatchPacket& packet, const QString& table,
                    const QList<QPair<QString, QString>>& columns);
};
