#include "accessMonitoring/accessmonitoringmgr.h"

#include <QSqlDatabase>
#include <QVariant>

#include <atomic>

#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"
#include "Utils/Sql/paramslist.h"
#include "Utils/Sql/sqlmgr.h"
#include "accessMonitoring/accessjournalsink.h"
#include "accessMonitoring/accesshistoryinsertcommand.h"
#include "accessMonitoring/journalwritescope.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "journalsink.h"
#include "logging.h"
#include "pacedoutput.h"
#include "records/sessionuserinfo.h"
#include "serversettings.h"
#include "utils.h"
#include "zimpath.h"

namespace {

const QString kTable = QStringLiteral("access_history");
const QString kStampFormat = QStringLiteral("yyyyMMddhhmmss");

// Process start: the service journals through the SQL command thread.
std::atomic<bool> g_queuedWrites{true};

AccessMonitoringMgr::Clock& journalClock()
{
    static AccessMonitoringMgr::Clock c;
    return c;
}

struct ErrorPrefix
{
    const char* text;
    ServerErrorKind kind;
};

// In the order of precedence when a line holds several.
const ErrorPrefix kErrorPrefixes[] = {
    {DB_ERR, ServerErrorKind::Database},
    {FS_ERR, ServerErrorKind::FileSystem},
    {DC_ERR, ServerErrorKind::DomainController},
    {MS_ERR, ServerErrorKind::MailServer},
};

const char* const kEventTypeNames[] = {
    "Вход в систему",
    "Выход из системы",
    "Добавление нового документа",
    "Добавление новой версии документа",
    "Удаление документа",
    "Изменение атрибутов документа",
    "Просмотр версии документа",
    "Создание каталога",
    "Удаление каталога",
    "Изменение аттрибутов каталога",
    "Сохранение документа из СЭД на файловую систему",
    "Ошибка в работе серверной части программы",
    "Ошибка в работе клиентской части программы",
    "Вывод на печать",
    "Изменение данных в справочниках",
    "Изменения в фирменных сборниках",
    "Права доступа",
    "Вывод на принтер",
    "Пользователи",
    "Создание накопительной ведомости",
    "Создание папки-стройки",
};

const QStringList& recordFields()
{
    static const QStringList fields = {
        QStringLiteral("user_id"),     QStringLiteral("action"),     QStringLiteral("date"),
        QStringLiteral("client_type"), QStringLiteral("params"),     QStringLiteral("event_type"),
        QStringLiteral("full_name"),   QStringLiteral("tag"),        QStringLiteral("ip"),
        QStringLiteral("add_info"),
    };
    return fields;
}

// Much of a row is text a client chose; cut, it cannot fill the disk.
// left() keeps a null text null.
QList<QVariant> recordValues(const AccessHistoryRecord& record, int maxLength)
{
    // Escaped, so a login or a name holding "##" stays one item.
    QString params = ParamsList::join(record.params);
    // An empty list is an empty text, not NULL.
    if (params.isNull())
        params = QStringLiteral("");
    return {
        QVariant(record.user_id),
        QVariant(record.action),
        QVariant(record.date.toString(kStampFormat)),
        QVariant(record.client_type),
        QVariant(params.left(maxLength)),
        QVariant(record.event_type),
        QVariant(record.full_name.left(maxLength)),
        QVariant(record.tag.left(maxLength)),
        QVariant(record.ip.left(maxLength)),
        QVariant(record.add_info.left(maxLength)),
    };
}

// A row of the session's user, made at moment.
void stampForSession(AccessHistoryRecord& record, int eventType, const QDateTime& moment,
                     const SessionUserInfo& session)
{
    record.event_type = eventType;
    record.date = moment;
    record.user_id = session.id;
    record.client_type = session.clientType;
    record.ip = session.ip;
}

} // namespace

void AccessMonitoringMgr::writeRecord(const AccessHistoryRecord& record)
{
    JournalWriteScope scope;
    const QList<QVariant> values = recordValues(record, ServerSettings::getJournalTextMaxLength());
    if (g_queuedWrites)
        SQLCommandThread::addCommand(new AccessHistoryInsertCommand(recordFields(), values));
    else
        writeDirect(recordFields(), {values});
}

void AccessMonitoringMgr::writeDirect(const QStringList& fields, const QList<QList<QVariant>>& rows)
{
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db)
        return;
    const QSharedPointer<ISmetaDb> store = Database::instance()->getSmetaDb(db);
    for (const QList<QVariant>& values : rows)
        store->insert(kTable, fields, values);
}

void AccessMonitoringMgr::logEvent(int eventType, AccessHistoryRecord& record,
                                   const SessionUserInfo& session)
{
    stampForSession(record, eventType, now(), session);
    writeRecord(record);
}

void AccessMonitoringMgr::logEvent(AccessEventType eventType, AccessHistoryRecord& record,
                                   const SessionUserInfo& session)
{
    logEvent(static_cast<int>(eventType), record, session);
}

void AccessMonitoringMgr::logRefusal(AccessEventType eventType, AccessRefusal why, AccessHistoryRecord record,
                                     const SessionUserInfo& session)
{
    record.action = int(why);
    stampForSession(record, int(eventType), now(), session);
    PacedOutput::write(
        PacedOutput::ofUser(session.id), QStringLiteral("journal row %1 refused").arg(record.event_type), "rows",
        [record](const QString& note) mutable {
            record.tag = note.isEmpty() ? QStringLiteral("") : note.trimmed();
            writeRecord(record);
        },
        1, refusedObject(record), "documents");
}

// "№12/3 нет прав": the document, its version (or message file) when the
// row names one, and why it was refused.
QString AccessMonitoringMgr::refusedObject(const AccessHistoryRecord& record)
{
    QString object = QStringLiteral("№") + ParamsList::readItems(record.add_info).value(0);
    if (record.params.size() >= 2)
        object += QLatin1Char('/') + record.params.at(1);
    const bool password = record.action == int(AccessRefusal::WrongPassword);
    return object + (password ? QStringLiteral(" неверный пароль") : QStringLiteral(" нет прав"));
}

// The unknown names an address tries are one object: a row for each would
// let a guesser write as many rows as it has names. The accounts it names
// are counted each in its own count, an address's rows of them paced as a
// whole. The text the row has before its count (why a password was not
// checked) is part of its reason: rows of other reasons are never counted
// into it.
void AccessMonitoringMgr::logLoginRefusal(const QString& owner, AccessHistoryRecord record, const QString& account)
{
    const QString text = record.add_info;
    PacedOutput::write(
        owner, pacedKind(record, text), "rows",
        [record, text](const QString& note) mutable {
            record.add_info = text.isEmpty() ? note.trimmed() : text + note;
            writeRecord(record);
        },
        1, account);
}

QString AccessMonitoringMgr::pacedKind(const AccessHistoryRecord& record, const QString& object)
{
    return QStringLiteral("journal row %1 %2 %3").arg(record.event_type).arg(record.action).arg(object);
}

void AccessMonitoringMgr::stampEvent(AccessEventType eventType, AccessHistoryRecord& record,
                                     const SessionUserInfo& session)
{
    stampForSession(record, static_cast<int>(eventType), now(), session);
}

void AccessMonitoringMgr::logEvents(QList<Event> events, const SessionUserInfo& session)
{
    if (events.isEmpty())
        return;
    JournalWriteScope scope;
    // Read once: a settings read per row would cost more than the row.
    const int maxLength = ServerSettings::getJournalTextMaxLength();
    // One moment for all of them, as they are journalled together.
    const QDateTime moment = now();
    QList<QList<QVariant>> rows;
    rows.reserve(events.size());
    for (Event& event : events) {
        stampForSession(event.record, static_cast<int>(event.type), moment, session);
        rows << recordValues(event.record, maxLength);
    }
    if (!g_queuedWrites) {
        writeDirect(recordFields(), rows);
        return;
    }
    // A group without a transaction of its own: a row that fails does not
    // take the others with it.
    auto* group = new SqlGroupCommand;
    for (const QList<QVariant>& values : qAsConst(rows))
        group->addCommand(new AccessHistoryInsertCommand(recordFields(), values));
    SQLCommandThread::addCommand(group);
}

void AccessMonitoringMgr::logServerEvent(int eventType, AccessHistoryRecord& record)
{
    record.event_type = eventType;
    record.date = now();
    const QStringList addresses = Utils::getLocalIpAddresses();
    if (!addresses.isEmpty())
        record.ip = addresses.first();
    writeRecord(record);
}

void AccessMonitoringMgr::logServerEvent(AccessEventType eventType, AccessHistoryRecord& record)
{
    logServerEvent(static_cast<int>(eventType), record);
}

void AccessMonitoringMgr::setQueuedWrites(bool queued)
{
    g_queuedWrites = queued;
}

int AccessMonitoringMgr::takeErrorKind(QString& text)
{
    for (const ErrorPrefix& prefix : kErrorPrefixes) {
        const QString marker = QString::fromLatin1(prefix.text);
        if (text.contains(marker, Qt::CaseSensitive)) {
            text.remove(marker, Qt::CaseSensitive);
            return static_cast<int>(prefix.kind);
        }
    }
    return static_cast<int>(ServerErrorKind::Internal);
}

QString AccessMonitoringMgr::makeDocParams(qint64 docId, int docKind, const QString& extra)
{
    QStringList items{QString::number(docId), QString::number(docKind)};
    if (!extra.isEmpty())
        items << extra;
    return ParamsList::join(items);
}

void AccessMonitoringMgr::clearOldHistory()
{
    SQLCommandThread::addCommand(new SqlExecCommand(purgeStatement()));
}

// Through the query layer's reporting helpers, so a failed purge is reported
// as every failed statement is: the error line and, in the administration
// GUI, the error box fed by SqlUtils::message.
bool AccessMonitoringMgr::clearOldHistory(QSqlDatabase* db)
{
    if (!db) {
        LOG_ERR << "db" << "is null";
        return false;
    }
    return Database::instance()->getSmetaDb(db)->exec(purgeStatement());
}

void AccessMonitoringMgr::clearOldHistoryOwnDb()
{
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db) {
        LOG_ERR << "db==0";
        return;
    }
    clearOldHistory(db);
}

// Built when the purge is asked for, on the asking thread. The limit is a
// stamp of our own clock, 14 digits, so it goes into the text as it stands.
QString AccessMonitoringMgr::purgeStatement()
{
    QString sql = QStringLiteral("DELETE FROM access_history");
    const QString limit = purgeLimit(ServerSettings::getDayCountForAccessHistory());
    if (!limit.isNull())
        sql += QStringLiteral(" WHERE date < '%1'").arg(limit);
    return sql;
}

// The first stamp that stays: midnight starting the oldest kept day, today
// being the newest. A null text for 0 days, which keeps nothing.
QString AccessMonitoringMgr::purgeLimit(int days)
{
    if (days == 0)
        return QString();
    const QDate firstKept = now().date().addDays(1 - qint64(days));
    return QDateTime(firstKept, QTime(0, 0)).toString(kStampFormat);
}

QString AccessMonitoringMgr::eventTypeName(int eventType)
{
    const int count = int(sizeof(kEventTypeNames) / sizeof(kEventTypeNames[0]));
    if (eventType < 0 || eventType >= count)
        return QString();
    return QString::fromUtf8(kEventTypeNames[eventType]);
}

void AccessMonitoringMgr::installJournalSink()
{
    static AccessJournalSink sink;
    Utils::setJournalSink(&sink);
}

void AccessMonitoringMgr::setClock(Clock clock)
{
    journalClock() = std::move(clock);
}

QDateTime AccessMonitoringMgr::now()
{
    const Clock& c = journalClock();
    return c ? c() : QDateTime::currentDateTime();
}
