#include "estimates/usersmets.h"

#include "SQL/sqlcommand.h"

#include <QStringList>
#include <QVariant>

namespace UserSmets {

namespace {

const char kDateFormat[] = "yyyyMMdd";

// The users in the order they first appear, each once; numbers, so the IN
// list takes no text from outside.
QStringList userIds(const QList<UserSmetInfo>& records)
{
    QList<qint64> seen;
    QStringList ids;
    for (const UserSmetInfo& record : records) {
        if (seen.contains(record.user_id))
            continue;
        seen << record.user_id;
        ids << QString::number(record.user_id);
    }
    return ids;
}

SQLCommand* rowInsert(const UserSmetInfo& record)
{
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
    const QStringList ids = userIds(records);
    if (!ids.isEmpty())
        unit.add(new SqlExecCommand(
            QStringLiteral("DELETE FROM user_smets WHERE user_id IN(%1)").arg(ids.join(QLatin1Char(',')))));
    for (const UserSmetInfo& record : records)
        unit.add(rowInsert(record));
    unit.finishAsync(context, std::move(done));
}

} // namespace UserSmets
