/*
 * Turns a batch of records into one unit of queued commands: a single DELETE for the users found
 * in the batch, then an INSERT for each record in the order given. An empty batch adds no command,
 * but the unit is still finished with the caller's context and completion.
 */
#include "estimates/usersmets.h"

#include "SQL/sqlcommand.h"
#include "utils.h"

#include <QSet>
#include <QStringList>
#include <QVariant>

namespace UserSmets {

namespace {

// 5 March 2024 is stored as the text "20240305", which sorts in date order.
const char kDateFormat[] = "yyyyMMdd";

// The users in the order they first appear, each once; numbers, so the IN
// list takes no text from outside.
QList<qint64> userIds(const QList<UserSmetInfo>& records)
{
    QList<qint64> ids;
    QSet<qint64> seen;
    for (const UserSmetInfo& record : records) {
        if (!seen.contains(record.user_id)) {
            seen.insert(record.user_id);
            ids << record.user_id;
        }
    }
    return ids;
}

SQLCommand* rowInsert(const UserSmetInfo& record)
{
    // Columns and values pair up by position, so a change to one list needs the same change in the
    // other.
    return new SqlInsertCommand(
        QStringLiteral("user_smets"),
        {QStringLiteral("user_id"), QStringLiteral("loc_id"), QStringLiteral("parent_id"), QStringLiteral("number"),
         QStringLiteral("name"), QStringLiteral("date"), QStringLiteral("summ"), QStringLiteral("type"),
         QStringLiteral("sort")},
        {record.user_id, record.loc_id, record.parent_id, record.number, record.name,
         record.date.toString(QLatin1String(kDateFormat)), record.summ, record.type, record.sort});
}

} // namespace

void replace(const QList<UserSmetInfo>& records, QObject* context, QueuedWrite::Completion done)
{
    QueuedWrite::Unit unit(nullptr);
    const QList<qint64> ids = userIds(records);
    // Must come before the inserts, or it would delete the new rows too. Users 7, 3, 7 give
    // "IN(7,3)".
    if (!ids.isEmpty())
        unit.add(new SqlExecCommand(QStringLiteral("DELETE FROM user_smets WHERE user_id IN(%1)")
                                        .arg(Utils::joinNumbers(ids, QLatin1Char(',')))));
    for (const UserSmetInfo& record : records)
        unit.add(rowInsert(record));
    unit.finishAsync(context, std::move(done));
}

} // namespace UserSmets
