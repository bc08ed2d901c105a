#pragma once

#include "Utils/DbUpdater/abstractdatabaseupdater.h"

class QSqlDatabase;

// The schema of the warehouse database "wealth_db": version packets 1 to 7
// that build a new file or bring an older one up to date. One per process.
class WealthDbUpdater : public AbstractDatabaseUpdater
{
public:
    static WealthDbUpdater* instance();

    // A file created by this start: every packet from version 1 on. True when
    // all of them were applied.
    bool createDatabase(QSqlDatabase* db);
    // An existing file: the packets above its stored version. Returns the
    // version read (0 when it cannot be read; nothing is applied then), not
    // the version reached.
    int updateDatabase(QSqlDatabase* db);

private:
    WealthDbUpdater();
    Q_DISABLE_COPY(WealthDbUpdater)

    void addStoragesPacket();
    void addWealthPacket();
    void addMaterialsPacket();
    void addStatesPacket();
    void addWealthColumnPackets();
};
