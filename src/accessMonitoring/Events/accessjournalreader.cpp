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

// The columns a journal read uses, found once per statement: looking a
// column up by name, or copying the row's record, for every row cost more
// than reading the row itself.
struct JournalColumns
{
    explicit JournalColumns(const QSqlRecord& record)
        : userId(record.indexOf(QStringLiteral("user_id")))
        , login(record.indexOf(QStringLiteral("login")))
        , fio(record.indexOf(QStringLiteral("fio")))
        , domainId(record.indexOf(QStringLiteral("domain_id")))
        , action(record.indexOf(QStringLiteral("action")))
        , eventType(record.indexOf(QStringLiteral("event_type")))
        , date(record.indexOf(QStringLiteral("date")))
        , clientType(record.indexOf(QStringLiteral("client_type")))
        , params(record.indexOf(QStringLiteral("params")))
        , fullName(record.indexOf(QStringLiteral("full_name")))
        , tag(record.indexOf(QStringLiteral("tag")))
        , ip(record.indexOf(QStringLiteral("ip")))
        , addInfo(record.indexOf(QStringLiteral("add_info")))
    {
    }

    int userId;
    int login;
    int fio;
    int domainId;
    int action;
    int eventType;
    int date;
    int clientType;
    int params;
    int fullName;
    int tag;
    int ip;
    int addInfo;
};

// Reads the stored stamps "yyyyMMddhhmmss" as local date-times, as
// QDateTime::fromString does, without its format parser, whose local-time
// conversions cost more than reading the row. A run of rows stamped in the
// same second shares one conversion. A text that is not plainly such a stamp,
// and a time that the local clock skips, go through QDateTime::fromString.
class StampReader
{
public:
    QDateTime read(const QString& text)
    {
        if (text == m_lastText && !m_lastText.isNull())
            return m_last;
        m_lastText = text;
        m_last = convert(text);
        return m_last;
    }

private:
    static QDateTime convert(const QString& text)
    {
        if (text.size() != 14)
            return slow(text);
        for (const QChar c : text) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return slow(text);
        }
        const QDate date(number(text, 0, 4), number(text, 4, 2), number(text, 6, 2));
        const QTime time(number(text, 8, 2), number(text, 10, 2), number(text, 12, 2));
        if (!date.isValid() || !time.isValid())
            return slow(text);
        const QDateTime local(date, time);
        if (!local.isValid() || local.date() != date || local.time() != time)
            return slow(text);
        return local;
    }

    static int number(const QString& text, int at, int digits)
    {
        int value = 0;
        for (int i = at; i < at + digits; ++i)
            value = value * 10 + (text.at(i).unicode() - '0');
        return value;
    }

    static QDateTime slow(const QString& text)
    {
        return QDateTime::fromString(text, QStringLiteral("yyyyMMddhhmmss"));
    }

    QString m_lastText;
    QDateTime m_last;
};

bool passes(const QSqlQuery& row, const JournalColumns& columns, const JournalFilterTexts& filter)
{
    if (!filter.ip.isEmpty() && row.value(columns.ip).toString() != filter.ip)
        return false;
    if (!filter.events.contains(row.value(columns.eventType).toInt()))
        return false;
    if (filter.objects.isEmpty())
        return true;
    const QString addInfo = row.value(columns.addInfo).toString();
    return filter.objects.contains(addInfo.section(kSeparator, 0, 0).toLongLong());
}

AccessHistoryRecord toRecord(const QSqlQuery& row, const JournalColumns& columns,
                             const QHash<qint64, QString>& domains, StampReader& stamps)
{
    AccessHistoryRecord record;
    record.user_id = row.value(columns.userId).toLongLong();
    const QString login = row.value(columns.login).toString();
    const QVariant domainId = row.value(columns.domainId);
    const auto domain = domainId.isNull() ? domains.constEnd() : domains.constFind(domainId.toLongLong());
    if (domain != domains.constEnd())
        record.userLabel = domain.value() + QLatin1Char('/') + login;
    else
        record.userLabel = login + QLatin1Char('(') + row.value(columns.fio).toString() + QLatin1Char(')');
    record.action = row.value(columns.action).toInt();
    record.event_type = row.value(columns.eventType).toInt();
    record.date = stamps.read(row.value(columns.date).toString());
    record.client_type = row.value(columns.clientType).toInt();
    // A row stored with no params holds an empty text: no items, not one
    // empty item, so that the readers can tell a login without its typed
    // name. The items are the values as written, their escapes undone.
    const QString params = row.value(columns.params).toString();
    if (!params.isEmpty())
        record.params = ParamsList::readItems(params);
    record.full_name = row.value(columns.fullName).toString();
    record.tag = row.value(columns.tag).toString();
    record.ip = row.value(columns.ip).toString();
    record.add_info = row.value(columns.addInfo).toString();
    return record;
}

bool needsEscape(QChar c)
{
    switch (c.unicode()) {
    case '<':
    case '"':
    case '&':
    case '>':
    case 0x9:
    case 0xA:
    case 0xD:
        return true;
    default:
        return c.isSurrogate();
    }
}

// An attribute value escaped as QDomDocument::toString escapes it, so the
// reply reads the same to every client as when it was built as a DOM.
void appendEscaped(QString& out, const QString& value)
{
    const QChar* const begin = value.constData();
    const QChar* const end = begin + value.size();
    const QChar* plain = begin;
    for (const QChar* at = begin; at != end; ++at) {
        if (!needsEscape(*at))
            continue;
        out.append(plain, int(at - plain));
        plain = at + 1;
        switch (at->unicode()) {
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '>':
            if (at - begin >= 2 && at[-1] == QLatin1Char(']') && at[-2] == QLatin1Char(']'))
                out += QLatin1String("&gt;");
            else
                out += *at;
            break;
        default:
            // Tabs and line ends, and each half of a surrogate pair, as the
            // DOM wrote them: character references.
            out += QLatin1String("&#x") + QString::number(at->unicode(), 16) + QLatin1Char(';');
        }
    }
    out.append(plain, int(end - plain));
}

void appendAttribute(QString& out, QLatin1String name, const QString& value)
{
    out += QLatin1Char(' ');
    out += name;
    out += QLatin1String("=\"");
    appendEscaped(out, value);
    out += QLatin1Char('"');
}

// The reply is written straight as text: a DOM of a whole day cost more than
// reading the rows.
void appendRow(QString& out, const AccessHistoryRecord& record)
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
    out += QLatin1String(" <info");
    appendAttribute(out, QLatin1String("column0"), date);
    appendAttribute(out, QLatin1String("column1"), user);
    appendAttribute(out, QLatin1String("column2"), holder->getEventName());
    appendAttribute(out, QLatin1String("column3"), holder->getAccessObject());
    appendAttribute(out, QLatin1String("column4"), holder->getIp());
    appendAttribute(out, QLatin1String("column5"), holder->getAddInfoForClients());
    appendAttribute(out, QLatin1String("color"), holder->getColor().name());
    out += QLatin1String("/>\n");
}

// The answer, written row by row as the rows are read: the records of a
// whole day are never held beside their text.
class ReplyWriter
{
public:
    ReplyWriter()
        : m_open(QLatin1Char('<') + kRoot)
    {
        m_text += m_open;
        m_text += QLatin1String(">\n");
        m_empty = m_text.size();
    }

    void add(const AccessHistoryRecord& record) { appendRow(m_text, record); }
    qint64 size() const { return m_text.size(); }

    QString finish()
    {
        if (m_text.size() == m_empty)
            return m_open + QLatin1String("/>\n");
        m_text += QLatin1String("</");
        m_text += kRoot;
        m_text += QLatin1String(">\n");
        return std::move(m_text);
    }

private:
    const QString m_open;
    QString m_text;
    int m_empty = 0;
};

// Rows read between two slice ends of a long read.
const int kRowsPerSlice = 2000;

bool isStamp(const QString& text, qint64* stamp)
{
    bool ok = false;
    *stamp = text.toLongLong(&ok);
    return ok;
}

} // namespace

QString AccessMonitoringMgr::emptyAccessJournalInfo()
{
    return ReplyWriter().finish();
}

// The filter's values are bound and its id list is made of numbers, so no
// text of the request reaches the statement. The purge goes to the SQL
// command thread like every other write; this query leaves out what it
// deletes, so the answer is the same as after the purge without the command
// thread waiting for a write.
QString AccessMonitoringMgr::getAccessJournalInfo(const QString& dateStart, const QString& dateEnd,
                                                  const QString& usersIds, const QString& objectsIds,
                                                  const QString& events, const QString& ip,
                                                  const JournalSliceEnd& sliceEnd)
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
        return ReplyWriter().finish();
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

    ReplyWriter reply;
    bool stopped = false;
    {
        QSqlQuery query(*db);
        query.setForwardOnly(true);
        query.prepare(sql);
        query.bindValue(QStringLiteral(":start"), start);
        query.bindValue(QStringLiteral(":end"), end);
        query.bindValue(QStringLiteral(":kept"), keptFrom);
        if (!query.exec())
            LOG_ERR << DB_ERR << "the journal cannot be read:" << query.lastError().text();
        const JournalColumns columns(query.record());
        StampReader stamps;
        for (int read = 1; !stopped && query.next(); ++read) {
            if (passes(query, columns, filter))
                reply.add(toRecord(query, columns, domains, stamps));
            stopped = sliceEnd && read % kRowsPerSlice == 0 && !sliceEnd(reply.size());
        }
    }
    holder.releaseDb(db);
    return stopped ? QString() : reply.finish();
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
        query.setForwardOnly(true);
        query.prepare(sql);
        query.bindValue(QStringLiteral(":from"), filter.dateFrom.toString(QStringLiteral("yyyyMMddhhmmss")));
        query.bindValue(QStringLiteral(":to"), filter.dateTo.toString(QStringLiteral("yyyyMMddhhmmss")));
        if (!filter.ip.isEmpty())
            query.bindValue(QStringLiteral(":ip"), filter.ip);
        if (!query.exec())
            LOG_ERR << DB_ERR << "the journal cannot be read:" << query.lastError().text();
        const JournalColumns columns(query.record());
        StampReader stamps;
        while (query.next()) {
            if (!objects.isEmpty()
                && !objects.contains(
                    query.value(columns.addInfo).toString().section(kSeparator, 0, 0).toLongLong()))
                continue;
            records << toRecord(query, columns, domains, stamps);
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
    // A refused request shows red under the type it would have made.
    const bool refusable = eventType == int(AccessEventType::CreateVer) || eventType == int(AccessEventType::ViewDoc)
                           || eventType == int(AccessEventType::SaveToFile);
    if (refusable && isAccessRefusal(action))
        return QColor(Qt::red);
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
