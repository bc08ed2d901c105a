/*
 * Records document events in an in-memory SQLite database and tells which events concern a
 * document, a folder or a user. An event is one row of news; its rows in news_docs name the
 * folders above its document, as the documents cache gives them. Writers insert the item first,
 * then the links under the number SQLite gave it. Readers for documents turn a time stamp or a
 * number range into an SQL condition and merge direct hits with linked ones. After construction
 * the database is used under m_mutex through short-lived connections, while m_keeper holds it
 * open.
 */
#include "Notifications/newscontroller.h"

#include "Cache/documentscache.h"
#include "Cache/historyentry.h"
#include "records/conclusioninfo.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "databaseApi/transactionguard.h"
#include "logging.h"
#include "sqliteconnection.h"
#include "utils.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Only the first part of a connection name; Connection appends its own address, because Qt
// identifies connections by name and two live ones must differ.
const char* const kConnectionName = "notification_base";
// A URI names an in-memory database that several connections share.
const char* const kDatabaseUri = "file:notification_base_%1?mode=memory&cache=shared";
// With the largest unit first, stamps compare as plain numbers in time order: 20240131090000 is
// less than 20240201000000.
const char* const kStampFormat = "yyyyMMddhhmmss";

// AUTOINCREMENT is needed, not just a primary key: it makes SQLite keep the sqlite_sequence row
// that lastNewsId reads, and stops the numbers of deleted items from being given again.
const char* const kSchema[] = {
    "CREATE TABLE news (news_id INTEGER PRIMARY KEY AUTOINCREMENT, id INTEGER(8), id_user INTEGER(8), "
    "action INTEGER(2), date INTEGER(8), params VARCHAR(255), checker_id INTEGER(8), responsible_id INTEGER(8))",
    "CREATE TABLE news_docs (news_id INTEGER(8), doc_id INTEGER(8))",
    "CREATE INDEX checker_idx ON news(checker_id)",
    "CREATE INDEX responsible_idx ON news(responsible_id)",
    "CREATE INDEX action_idx ON news(action)",
    "CREATE INDEX date_idx ON news(date)",
    "CREATE INDEX doc_id_idx ON news(id)",
};

// The stamps go into the statements as numbers: only fourteen digits pass.
bool isStamp(const QString& stamp)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{14}$"));
    return digits.match(stamp).hasMatch();
}

NewsItem itemFrom(const QSqlRecord& row)
{
    NewsItem item;
    item.id = row.value(QStringLiteral("id")).toLongLong();
    item.id_user = row.value(QStringLiteral("id_user")).toLongLong();
    item.action = row.value(QStringLiteral("action")).toInt();
    // The column holds the stamp as a number, so it is read as text and parsed: 20240131090000
    // comes out as 31.01.2024, without the time of day.
    const QDateTime moment =
        QDateTime::fromString(row.value(QStringLiteral("date")).toString(), QLatin1String(kStampFormat));
    item.date = moment.isValid() ? moment.toString(QStringLiteral("dd.MM.yyyy")) : QString();
    item.params = row.value(QStringLiteral("params")).toString();
    item.news_id = row.value(QStringLiteral("news_id")).toLongLong();
    return item;
}

// Open below and closed above, so a reader can pass its last upToId as the next afterId: 10 and 12
// select 11 and 12, and the next range starts at 13.
QString rangeCondition(qint64 afterId, qint64 upToId)
{
    return QStringLiteral("news_id > %1 AND news_id <= %2").arg(afterId).arg(upToId);
}

// A conclusion is no entry of the tree: its news belong to the document it
// concludes and the folders above that.
QList<qint64> foldersAbove(qint64 docId)
{
    DocumentsCache* cache = DocumentsCache::instance();
    // The item carries the conclusion's own id, so the concluded document finds it only through a
    // link; that is why the parent itself stands in front of its ancestors.
    ConclusionInfo conclusion;
    if (cache->getConclusion(docId, conclusion))
        return QList<qint64>{conclusion.parent_id} + cache->getAncestors(conclusion.parent_id);
    return cache->getAncestors(docId);
}

} // namespace

// Built on the first call; C++ guarantees that threads arriving together wait for one
// construction, so the schema exists before anyone gets the pointer.
NewsController* NewsController::instance()
{
    static NewsController controller;
    return &controller;
}

// The address in the name keeps it unique among live connections. m_name must stay declared before
// m_db, whose initializer reads it.
NewsController::Connection::Connection(const QString& databaseName)
    : m_name(QStringLiteral("%1_%2").arg(QLatin1String(kConnectionName)).arg(quintptr(this)))
    , m_db(std::make_unique<QSqlDatabase>(addSqliteConnection(m_name)))
{
    // Has to be set before open: without it SQLite would take the URI for an ordinary file name
    // instead of a shared in-memory database.
    m_db->setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
    m_db->setDatabaseName(databaseName);
    if (!m_db->open())
        LOG_ERR << "Ошибка создания базы новостей. База не создана";
    m_api = Database::instance()->getSmetaDb(m_db.get());
}

// The order matters: Qt wants no handle of a connection in use when removeDatabase is called. So
// the api built on the handle goes first, then the handle, then the name. Queries in the methods
// below are declared after their connection and are therefore gone by then.
NewsController::Connection::~Connection()
{
    m_api.reset();
    m_db->close();
    m_db.reset();
    QSqlDatabase::removeDatabase(m_name);
}

// The controller's address in the database name gives each live controller a journal of its own.
// m_databaseName must stay declared before m_keeper, which opens it. No lock is needed, as nobody
// else has the object yet.
NewsController::NewsController()
    : m_databaseName(QString::fromLatin1(kDatabaseUri).arg(quintptr(this)))
    , m_keeper(std::make_unique<Connection>(m_databaseName))
{
    createSchema(m_keeper->api());
}

// Releasing m_keeper closes the standing connection; SQLite discards a shared in-memory database
// with its last connection.
NewsController::~NewsController() = default;

// All statements run in one transaction, so a failing one takes back the tables and indexes made
// before it.
bool NewsController::createSchema(ISmetaDb* store)
{
    store->begin();
    for (const char* statement : kSchema) {
        if (!store->exec(QString::fromLatin1(statement))) {
            LOG_ERR << "memory db create error";
            store->rollback();
            return false;
        }
    }
    return store->commit();
}

void NewsController::addNews(const NewsInfo& news, const QList<qint64>& furtherIds)
{
    QStringList fields{QStringLiteral("id"), QStringLiteral("id_user"), QStringLiteral("action"),
                       QStringLiteral("date"), QStringLiteral("params")};
    QVariantList values{news.id, news.id_user, news.action, news.date, news.params};
    // For other actions both columns stay NULL, which no user id equals.
    if (news.action == HistoryEntry::CheckFieldsChange) {
        fields << QStringLiteral("checker_id") << QStringLiteral("responsible_id");
        values << news.checker_id << news.responsible_id;
    }

    // Lock first, connection second: destruction runs in reverse, so the connection is closed
    // while the mutex is still held. The other methods keep the same order.
    QMutexLocker locker(&m_mutex);
    const Connection connection(m_databaseName);
    ISmetaDb* store = connection.api();
    if (!store->insert(QStringLiteral("news"), fields, values)) {
        LOG_ERR << "db error!";
        return;
    }
    qint64 newsId = 0;
    // last_insert_rowid belongs to the connection, so it must be asked on the one that made the
    // insert.
    if (!store->selectLongLong(QStringLiteral("SELECT last_insert_rowid()"), &newsId) || newsId <= 0) {
        LOG_ERR << "db error!";
        return;
    }
    // A further id that is also on the parent chain gives two equal links; the readers do not
    // mind, since they use IN, UNION and DISTINCT.
    const QList<qint64> folders = foldersAbove(news.id) + furtherIds;
    // Prepared once: a document may lie tens of thousands of folders deep,
    // and an insert made afresh for each of them cost more than the link.
    QSqlQuery link(*connection.database());
    if (!link.prepare(QStringLiteral("INSERT INTO news_docs (news_id, doc_id) VALUES (?, ?)"))) {
        LOG_ERR << DB_ERR << "news links not stored:" << link.lastError().text();
        return;
    }
    // One transaction for all links spares a commit per folder. A link that fails is logged and
    // the others are still written.
    store->begin();
    for (qint64 folder : folders) {
        link.addBindValue(newsId);
        link.addBindValue(folder);
        if (!link.exec())
            LOG_ERR << DB_ERR << "news link not stored:" << link.lastError().text();
    }
    store->commit();
}

// Asks only the documents cache and leaves the journal alone, so it does not take the news mutex.
QList<NewsController::Linked> NewsController::linked(const QList<NewsInfo>& items)
{
    QList<Linked> linkedItems;
    linkedItems.reserve(items.size());
    for (const NewsInfo& news : items)
        linkedItems << Linked{news, foldersAbove(news.id)};
    return linkedItems;
}

void NewsController::addLinkedNews(const QList<Linked>& items)
{
    // For 1200 items the loop makes batches of 500, 500 and 200, and lets go of the mutex between
    // them.
    const int kBatch = 500;
    for (int first = 0; first < items.size(); first += kBatch) {
        QMutexLocker locker(&m_mutex);
        const Connection connection(m_databaseName);
        QSqlDatabase* db = connection.database();
        // Prepared once for the batch: an insert made afresh for each item
        // would cost more than the item.
        QSqlQuery item(*db);
        QSqlQuery link(*db);
        if (!item.prepare(QStringLiteral("INSERT INTO news (id, id_user, action, date, params, checker_id, "
                                         "responsible_id) VALUES (?, ?, ?, ?, ?, ?, ?)"))
            || !link.prepare(QStringLiteral("INSERT INTO news_docs (news_id, doc_id) VALUES (?, ?)"))) {
            LOG_ERR << "db error!";
            return;
        }
        // The commit below covers the batch, so batches already finished stay stored if a later
        // one cannot be prepared.
        db->transaction();
        for (int i = first; i < qMin(first + kBatch, items.size()); ++i) {
            const NewsInfo& news = items.at(i).news;
            // As addNews: the checker and the responsible person only with
            // the change of check fields.
            const bool check = news.action == HistoryEntry::CheckFieldsChange;
            item.addBindValue(news.id);
            item.addBindValue(news.id_user);
            item.addBindValue(news.action);
            item.addBindValue(news.date);
            item.addBindValue(news.params);
            // The statement has seven fixed placeholders, so a value must be bound even when there
            // is none; a typed null QVariant is stored as NULL, the same as the column addNews
            // leaves out.
            item.addBindValue(check ? QVariant(news.checker_id) : QVariant(QVariant::LongLong));
            item.addBindValue(check ? QVariant(news.responsible_id) : QVariant(QVariant::LongLong));
            // A failed item has no number to link to, so its links are skipped and the batch goes
            // on with the next item.
            if (!item.exec()) {
                LOG_ERR << "db error!";
                continue;
            }
            const qint64 newsId = item.lastInsertId().toLongLong();
            for (qint64 folder : items.at(i).folders) {
                link.addBindValue(newsId);
                link.addBindValue(folder);
                link.exec();
            }
        }
        db->commit();
    }
}

void NewsController::getDocNews(qint64 docId, const QString& stamp, QList<NewsItem>& items, int subscriptionMask)
{
    items.clear();
    if (stamp.isEmpty() || subscriptionMask == -1)
        return;
    // An empty stamp was a quiet "nothing to list"; a malformed one is logged. The check must come
    // before the stamp is put into the SQL text unquoted.
    if (!isStamp(stamp)) {
        LOG_ERR << "invalid news time stamp:" << stamp;
        return;
    }
    selectDocNews(docId, QStringLiteral("date > %1").arg(stamp), items);
}

void NewsController::getDocNewsInRange(qint64 docId, qint64 afterId, qint64 upToId, QList<NewsItem>& items,
                                       int subscriptionMask)
{
    items.clear();
    if (subscriptionMask != -1)
        selectDocNews(docId, rangeCondition(afterId, upToId), items);
}

// The first half finds items about docId itself, the second those linked to it as a folder. UNION
// drops an item found by both. There is no ORDER BY, so callers cannot count on an order.
void NewsController::selectDocNews(qint64 docId, const QString& condition, QList<NewsItem>& items)
{
    const QString sql = QStringLiteral("SELECT * FROM news WHERE id=%1 AND %2 UNION SELECT * FROM news "
                                       "WHERE news_id IN (SELECT news_id FROM news_docs WHERE doc_id=%1) "
                                       "AND %2")
                            .arg(docId)
                            .arg(condition);
    // Rows are copied out so that the connection is closed and the mutex free before the dates are
    // parsed.
    QList<QSqlRecord> rows;
    {
        QMutexLocker locker(&m_mutex);
        const Connection connection(m_databaseName);
        connection.api()->selectRecords(sql, &rows);
    }
    for (const QSqlRecord& row : qAsConst(rows))
        items.append(itemFrom(row));
}

void NewsController::getCheckNews(qint64 userId, const QString& stamp, QList<NewsItem>& items,
                                  const QList<qint64>& excludedNewsIds)
{
    items.clear();
    // Unlike getDocNews, an empty stamp is logged as invalid here too.
    if (!isStamp(stamp)) {
        LOG_ERR << "invalid news time stamp:" << stamp;
        return;
    }
    // With nothing to exclude the list is empty, and SQLite accepts NOT IN () as true for every
    // row.
    const QString sql = QStringLiteral("SELECT * FROM news WHERE date > %1 AND action = %2 AND (checker_id = %3 "
                                       "OR responsible_id = %3) AND id_user <> %3 AND news_id NOT IN (%4)")
                            .arg(stamp)
                            .arg(int(HistoryEntry::CheckFieldsChange))
                            .arg(userId)
                            .arg(Utils::joinNumbers(excludedNewsIds, QLatin1Char(',')));
    QList<QSqlRecord> rows;
    {
        QMutexLocker locker(&m_mutex);
        const Connection connection(m_databaseName);
        connection.api()->selectRecords(sql, &rows);
    }
    for (const QSqlRecord& row : qAsConst(rows))
        items.append(itemFrom(row));
}

QSet<qint64> NewsController::getNewsDocIds(const QString& stamp)
{
    if (stamp.isEmpty())
        return {};
    if (!isStamp(stamp)) {
        LOG_ERR << "invalid news time stamp:" << stamp;
        return {};
    }
    return selectNewsDocIds(QStringLiteral("date>%1").arg(stamp));
}

QSet<qint64> NewsController::getNewsDocIdsInRange(qint64 afterId, qint64 upToId)
{
    return selectNewsDocIds(rangeCondition(afterId, upToId));
}

// sqlite_sequence keeps the highest number given even after its item is deleted, where
// MAX(news_id) would fall back after a purge. Before the first insert it has no row for news,
// hence COALESCE to 0; a failed read also leaves 0.
qint64 NewsController::lastNewsId()
{
    qint64 id = 0;
    QMutexLocker locker(&m_mutex);
    const Connection connection(m_databaseName);
    connection.api()->selectLongLong(QStringLiteral("SELECT COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'news'), 0)"), &id);
    return id;
}

// Merges the documents the items are about with the folders they are linked to. An item about
// document 7 with links to 5 and 2 yields 7, 5 and 2, each once however many items share them.
QSet<qint64> NewsController::selectNewsDocIds(const QString& condition)
{
    QSet<qint64> ids;
    const QStringList queries{
        QStringLiteral("SELECT DISTINCT(id) FROM news WHERE %1").arg(condition),
        QStringLiteral("SELECT DISTINCT(doc_id) FROM news_docs WHERE news_id IN "
                       "(SELECT news_id FROM news WHERE %1)")
            .arg(condition)};
    for (const QString& sql : queries) {
        QList<QVariantList> rows;
        {
            QMutexLocker locker(&m_mutex);
            const Connection connection(m_databaseName);
            connection.api()->selectRows(sql, &rows);
        }
        for (const QVariantList& row : qAsConst(rows))
            if (!row.isEmpty())
                ids.insert(row.first().toLongLong());
    }
    return ids;
}

void NewsController::removeDocNews(const QList<qint64>& docIds)
{
    if (docIds.isEmpty())
        return;
    const QString ids = Utils::joinNumbers(docIds, QLatin1Char(','));
    // Links go first: they are found through the news rows, which the second statement deletes.
    const QStringList statements{
        QStringLiteral("DELETE FROM news_docs WHERE news_id IN (SELECT news_id FROM news WHERE id IN (%1))").arg(ids),
        QStringLiteral("DELETE FROM news WHERE id IN (%1)").arg(ids)};
    QMutexLocker locker(&m_mutex);
    const Connection connection(m_databaseName);
    connection.api()->execList(statements, false);
}

void NewsController::clearOldNews(const QDateTime& now)
{
    // The stamp is bound as the number the date column holds.
    const qint64 limit = now.addDays(-14).toString(QLatin1String(kStampFormat)).toLongLong();
    static const char* const kPurge[] = {
        "DELETE FROM news_docs WHERE news_id IN (SELECT news_id FROM news WHERE date < :limit)",
        "DELETE FROM news WHERE date < :limit",
    };
    QMutexLocker locker(&m_mutex);
    const Connection connection(m_databaseName);
    // Half a purge would leave items without the links that find them
    // through their folders: both statements hold, or neither does.
    TransactionGuard transaction(*connection.api());
    // Carries the outcome through the loop: after a failure the remaining statement is skipped and
    // the commit is not tried.
    bool purged = transaction.isOpen();
    for (const char* statement : kPurge) {
        if (!purged)
            break;
        QSqlQuery query(*connection.database());
        purged = query.prepare(QString::fromLatin1(statement));
        query.bindValue(QStringLiteral(":limit"), limit);
        purged = purged && query.exec();
    }
    if (!purged || !transaction.commit())
        LOG_ERR << "Не удалось удалить старые новости";
}
