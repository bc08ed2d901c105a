#pragma once

#include "warehouse/wealthinfo.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class Command;
class QDomElement;
class WarehouseConnection;
struct QMetaObject;

// The operations every warehouse request shares: row timestamps, the
// optimistic-locking test, storage emptiness with its notice, the deletion
// of material values with the groups they leave empty, and a group's stock
// state. Each returns the complete answer of a failure for the caller to
// send.
namespace WarehouseUtils {

// The failure answer: 4 a statement failed or the database cannot be
// opened, 12 a row changed since the client read it.
QString error(int code);

// The current local time as the number "yyyyMMddhhmmsszzz", and always
// above the one handed out before in this process: two writes within one
// millisecond still leave different stamps, so the older stamp never passes
// the test again.
quint64 makeTimestamp();

// Ids as decimal texts joined with ",", for IN lists made of numbers only.
QString idList(const QList<qint64>& ids);

// The map row id -> timestamp of a request's child elements ("id",
// "timestamp"; 0 where absent or unreadable); a repeated id keeps its last
// timestamp.
QMap<qint64, quint64> readTimestamps(const QDomElement& request);

// Every child element of a request, whatever its tag, as one row. Taken on
// the command thread but for the dates, which rows() reads in the request's
// work: read whole, a list at its bound held that thread for half a second.
class SentRows
{
public:
    explicit SentRows(const QDomElement& request);

    // The rows, dates read; any thread.
    QList<WealthInfo> rows() const;

private:
    QList<WealthInfo> m_rows;
    QList<WealthInfo::DateTexts> m_dates;
};

// Whether a request's rows (its child elements, whatever their tag) are
// within their bound (RequestList); counted, not read. Every row costs the
// request statements of its own, all on the thread the request runs on.
bool rowsFit(const QDomElement& request);
// What a factory builds in place of the command for a request whose list is
// past its bound: the code 4 answer, or none for a request that gets none.
Command* refusedRequest(const QMetaObject& command, bool answered = true);

// The display name of a row's user, empty for one the users cache does not
// know.
QString userName(qint64 userId);

// Empty when every listed row that exists carries the timestamp the client
// sent (and, with exactCount, every listed row exists); else the code 12
// answer, or code 4 when the read fails.
QString checkTimestamps(WarehouseConnection& db, const QString& table, const QMap<qint64, quint64>& timestamps,
                        bool exactCount);

// Recomputes is_empty of the storages: empty while, for every state hash,
// the summed balance and reserve are both zero. Empty text when no flag
// changed, else "information::change_storage" naming the changed ones; on
// failure failed is set and the code 4 answer returned.
QString updateStoragesEmptiness(WarehouseConnection& db, const QList<qint64>& storageIds, bool* failed);

// Deletes the rows, their group links and the request links and states of
// the groups left without rows. Runs in the caller's transaction.
bool deleteWealth(WarehouseConnection& db, const QStringList& wealthIds);

// Recomputes the state rows of the groups from their first row's kind, then
// the emptiness of their storages and of alsoStorages (those a change took
// stock away from); returns what updateStoragesEmptiness returns.
QString updateGroupStates(WarehouseConnection& db, const QList<qint64>& groupIds, bool* failed,
                          const QList<qint64>& alsoStorages = QList<qint64>());

} // namespace WarehouseUtils
