#include "Utils/DbUpdater/databasepatch.h"

#include <QSqlDatabase>
#include <QSqlError>

#include "logging.h"

namespace {

// The packet's changes must commit or roll back together. A begin succeeds
// only when no transaction is open, that is when the patch just run ended the
// packet's transaction (by a commit of its own, or an error after which
// SQLite rolled back): the rest of the packet then runs in a new one, and the
// split is logged, since what ran before is no longer part of the packet.
void keepPacketTransaction(QSqlDatabase* db)
{
    if (db && db->transaction())
        LOG_ERR << DB_ERR << "a schema patch ended its packet's transaction;"
                << "what ran before it is no longer part of the packet";
}

} // namespace

bool DatabasePatch::applyPacket(const PatchPacket& packet, QSqlDatabase* db)
{
    bool result = true;
    for (const QSharedPointer<DatabasePatch>& patch : packet) {
        if (!patch)
            continue;
        if (!patch->apply(db)) {
            LOG_ERR << "result false:" << (db ? db->lastError().text() : QString());
            result = false;
        }
        keepPacketTransaction(db);
    }
    return result;
}
