// The client's journal query of AccessMonitoringMgr and the row colours:
// they show rows through the journal events, which read the caches, so they
// live in the events library above the store.
#include "accessMonitoring/accessmonitoringmgr.h"

#include "Utils/Sql/dbconnectionholder.h"
#include "Utils/Sql/paramslist.h"
#include "accessMonitoring/Events/eventholder.h"
#include "accessMonitoring/accesseventtype.h"
#include "accessMonitoring/journalfilter.h"
#include "logging.h"
#include "serversettings.h"
#include "utils.h"
#include "zimpath.h"

#include <QDomDocument>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

const QString kRoot = QStringLiteral("command::access_journal_info");
const QString kSeparator = QStringLiteral("##");

struct JournalFilterTexts
{
    QSet<int> events;
    QSet<qint64> objects;
    QString ip;
};

// An empty text is no list at all; pieces that are not numbers read as 0.
template <typename T, typename Convert>
QSet<T> numberSet(const QString& text, Convert convert)
{
    QSet<T> numbers;
    if (text.isEmpty())
        return numbers;
    for (const QString& piece : text.split(QLatin1Char(','), Qt::KeepEmptyParts))
        numbers.insert(convert(piece));
    return numbers;
}

QHash<qint64, QString> readDomains(QSqlDatabase& db)
{
    QHash<qint64, QString> domains;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT id, name FROM domains"))) {
        LOG_ERR << DB_ERR << "domains cannot be read:" << query.lastError().text();
        return domains;
    }
    while (query.next())
        domains.insert(query.value(0).toLongLong(), query.value(1).toString());
    return domains;
}

bool passes(const QSqlRecord& row, const JournalFilterTexts& filter)
{
    if (!filter.ip.isEmpty() && row.value(QStringLiteral("ip")).toString() != filter.ip)
        return false;
    if (!filter.events.contains(row.value(QStringLiteral("event_type")).toInt()))
        return false;
    if (filter.objects.isEmpty())
        return true;
    const QString addInfo = row.value(QStringLiteral("add_info")).toString();
    return filter.objects.contains(addInfo.section(kSeparator, 0, 0).toLongLong());
}

AccessHistoryRecord toRecord(const QSqlRecord& row, const QHash<qint64, QString>& domains)
{
    AccessHistoryRecord record;
    record.user_id = row.value(QStringLiteral("user_id")).toLongLong();
    const QString login = row.value(QStringLiteral("login")).toString();
    const QVariant domainId = row.value(QStringLiteral("domain_id"));
    if (!domainId.isNull() && domains.contains(domainId.toLongLong()))
        record.userLabel = domains.value(domainId.toLongLong()) + QLatin1Char('/') + login;
    else
        record.userLabel = QStringLiteral("%1(%2)").arg(login, row.value(QStringLiteral("fio")).toString());
    record.action = row.value(QStringLiteral("action")).toInt();
    record.event_type = row.value(QStringLiteral("event_type")).toInt();
    record.date = QDateTime::fromString(row.value(QStringLiteral("date")).toString(),
                                        QStringLiteral("yyyyMMddhhmmss"));
    record.client_type = row.value(QStringLiteral("client_type")).toInt();
    // A row stored with no params holds an empty text: no items, not one
    // empty item, so that the readers can tell a login without its typed
    // name. The items are the values as written, their escapes undone.
    const QString params = row.value(QStringLiteral("params")).toString();
    if (!params.isEmpty())
        record.params = ParamsList::readItems(params);
    record.full_name = row.value(QStringLiteral("full_name")).toString();
    record.tag = row.value(QStringLiteral("tag")).toString();
    record.ip = row.value(QStringLiteral("ip")).toString();
    record.add_info = row.value(QStringLiteral("add_info")).toString();
    return record;
}

void appendRow(QDomDocument& document, QDomElement& root, const AccessHistoryRecord& record)
{
    EventHolder* holder = EventHolder::instance();
    holder->setRecord(record);
    if (!holder->isValid())
        return;
    const QString date = holder->getDate();
    bool skip = false;
    const QString user = holder->getUser(&skip);
    if (skip)
        return;
    QDomElement info = document.createElement(QStringLiteral("info"));
    info.setAttribute(QStringLiteral("column0"), date);
    info.setAttribute(QStringLiteral("column1"), user);
    info.setAttribute(QStringLiteral("column2"), holder->getEventName());
    info.setAttribute(QStringLiteral("column3"), holder->getAccessObject());
    info.setAttribute(QStringLiteral("column4"), holder->getIp());
    info.setAttribute(QStringLiteral("column5"), holder->getAddInfo());
    info.setAttribute(QStringLiteral("color"), holder->getColor().name());
    root.appendChild(info);
}

QString replyText(const QList<AccessHistoryRecord>& records)
{
    QDomDocument document;
    QDomElement root = document.createElement(kRoot);
    document.appendChild(root);
    for (const AccessHistoryRecord& record : records)
        appendRow(document, root, record);
    return document.toString(1);
}

bool isStamp(const QString& text, qint64* stamp)
{
    bool ok = false;
    *stamp = text.toLongLong(&ok);
    return ok;
}

} // namespace

QString AccessMonitoringMgr::emptyAccessJournalInfo()
{
    return replyText({});
}

// The filter's values are bound and its id list is made of numbers, so no
// text of the request reaches the statement. The purge goes to the SQL
// command thread like every other write; this query leaves out what it
// deletes, so the answer is the same as after the purge without the command
// thread waiting for a write.
QString AccessMonitoringMgr::getAccessJournalInfo(const QString& dateStart, const QString& dateEnd,
                                                  const QString& usersIds, const QString& objectsIds,
                                                  const QString& events, const QString& ip)
{
    DbConnectionHolder holder;
    QSqlDatabase* db = holder.getDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db) {
        LOG_ERR << "db==0";
        return QString();
    }
    clearOldHistory();
    const QString keptFrom = purgeLimit(ServerSettings::getDayCountForAccessHistory());
    qint64 start = 0;
    qint64 end = 0;
    // A bound that is not a stamp matches no row, as the statement it made
    // always failed.
    if (keptFrom.isNull() || !isStamp(dateStart, &start) || !isStamp(dateEnd, &end)) {
        holder.releaseDb(db);
        return replyText({});
    }
    const QHash<qint64, QString> domains = readDomains(*db);

    QString sql = QStringLiteral(
        "SELECT access_history.*, users.login, users.fio, users.domain_id FROM access_history "
        "LEFT JOIN users ON users.id=access_history.user_id "
        "WHERE (cast(access_history.date as int) BETWEEN :start AND :end) AND access_history.date >= :kept");
    if (!usersIds.isEmpty()) {
        sql += QStringLiteral(" AND users.id IN (%1)")
                   .arg(Utils::joinNumbers(Utils::splitToLongLongList(usersIds, QStringLiteral(",")),
                                           QLatin1Char(',')));
    }
    sql += QStringLiteral(" ORDER BY access_history.date DESC");

    JournalFilterTexts filter;
    filter.events = numberSet<int>(events, [](const QString& piece) { return piece.toInt(); });
    filter.objects = numberSet<qint64>(objectsIds, [](const QString& piece) { return piece.toLongLong(); });
    filter.ip = ip;

    QList<AccessHistoryRecord> records;
    {
        QSqlQuery query(*db);
        query.prepare(sql);
        query.bindValue(QStringLiteral(":start"), start);
        query.bindValue(QStringLiteral(":end"), end);
        query.bindValue(QStringLiteral(":kept"), keptFrom);
        if (!query.exec())
            LOG_ERR << DB_ERR << "the journal cannot be read:" << query.lastError().text();
        while (query.next()) {
            const QSqlRecord row = query.record();
            if (passes(row, filter))
                records << toRecord(row, domains);
        }
    }
    holder.releaseDb(db);
    return replyText(records);
}

// Every value of the filter is bound or made of numbers. The settings window
// writes at once, so the purge runs on this connection before the read.
QList<AccessHistoryRecord> AccessMonitoringMgr::getJournalRecords(const JournalFilter& filter)
{
    QList<AccessHistoryRecord> records;
    DbConnectionHolder holder;
    QSqlDatabase* db = holder.getDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db) {
        LOG_ERR << "db==0";
        return records;
    }
    clearOldHistory(db);
    const QHash<qint64, QString> domains = readDomains(*db);

    QString sql = QStringLiteral(
        "SELECT access_history.*, users.login, users.fio, users.domain_id FROM access_history "
        "LEFT JOIN users ON users.id=access_history.user_id "
        "WHERE access_history.date BETWEEN :from AND :to");
    if (!filter.userIds.isEmpty())
        sql += QStringLiteral(" AND users.id IN (%1)").arg(Utils::joinNumbers(filter.userIds, QLatin1Char(',')));
    if (!filter.ip.isEmpty())
        sql += QStringLiteral(" AND access_history.ip = :ip");
    if (!filter.eventTypes.isEmpty()) {
        QList<qint64> types;
        for (AccessEventType type : filter.eventTypes)
            types << qint64(type);
        sql += QStringLiteral(" AND event_type IN (%1)").arg(Utils::joinNumbers(types, QLatin1Char(',')));
    }
    sql += QStringLiteral(" ORDER BY access_history.date DESC");

    const QSet<qint64> objects(filter.objectIds.begin(), filter.objectIds.end());
    {
        QSqlQuery query(*db);
        query.prepare(sql);
        query.bindValue(QStringLiteral(":from"), filter.dateFrom.toString(QStringLiteral("yyyyMMddhhmmss")));
        query.bindValue(QStringLiteral(":to"), filter.dateTo.toString(QStringLiteral("yyyyMMddhhmmss")));
        if (!filter.ip.isEmpty())
            query.bindValue(QStringLiteral(":ip"), filter.ip);
        if (!query.exec())
            LOG_ERR << DB_ERR << "the journal cannot be read:" << query.lastError().text();
        while (query.next()) {
            const QSqlRecord row = query.record();
            if (!objects.isEmpty()
                && !objects.contains(
                    row.value(QStringLiteral("add_info")).toString().section(kSeparator, 0, 0).toLongLong()))
                continue;
            records << toRecord(row, domains);
        }
    }
    holder.releaseDb(db);
    return records;
}

// Numbers compare as unsigned: a negative type or action counts as larger
// than every other.
QColor AccessMonitoringMgr::getEventColor(int eventType, int action)
{
    const unsigned act = static_cast<unsigned>(action);
    switch (static_cast<unsigned>(eventType)) {
    case unsigned(AccessEventType::Login):
    case unsigned(AccessEventType::Logout):
        return act <= 1 ? QColor(Qt::black) : QColor(Qt::red);
    case unsigned(AccessEventType::CreateDoc):
    case unsigned(AccessEventType::CreateVer):
    case unsigned(AccessEventType::CreateFolder):
    case unsigned(AccessEventType::CreateCumulStatement):
    case unsigned(AccessEventType::CreateBuilding):
        return QColor(Qt::blue);
    case unsigned(AccessEventType::DeleteDoc):
    case unsigned(AccessEventType::DeleteFolder):
    case unsigned(AccessEventType::ErrorServer):
    case unsigned(AccessEventType::ErrorClient):
        return QColor(Qt::red);
    case unsigned(AccessEventType::SaveToFile):
    case unsigned(AccessEventType::Print):
        return QColor(Qt::darkYellow);
    case unsigned(AccessEventType::CatalogEdit):
    case unsigned(AccessEventType::FirmSb):
        return act == 0 ? QColor(Qt::blue) : act == 1 ? QColor(Qt::red) : QColor(Qt::black);
    default:
        return QColor(Qt::black);
    }
}
