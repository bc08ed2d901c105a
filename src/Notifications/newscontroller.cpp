#include "Notifications/newscontroller.h"

#include "Cache/documentscache.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlRecord>

namespace {

const char* const kConnectionName = "notification_base";
const char* const kStampFormat = "yyyyMMddhhmmss";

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
    const QDateTime moment =
        QDateTime::fromString(row.value(QStringLiteral("date")).toString(), QLatin1String(kStampFormat));
    item.date = moment.isValid() ? moment.toString(QStringLiteral("dd.MM.yyyy")) : QString();
    item.params = row.value(QStringLiteral("params")).toString();
    item.news_id = row.value(QStringLiteral("news_id")).toLongLong();
    return item;
}

} // namespace

NewsController* NewsController::instance()
{
    static NewsController controller;
    return &controller;
}

NewsController::NewsController()
    : m_db(std::make_unique<QSqlDatabase>(
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(kConnectionName))))
{
    m_smeta = Database::instance()->getSmetaDb(m_db.get());
    m_db->setDatabaseName(QStringLiteral(":memory:"));
    if (!m_db->open()) {
        LOG_ERR << "Ошибка создания базы новостей. База не создана";
        return;
    }
    createSchema();
}

NewsController::~NewsController()
{
    m_smeta.reset();
    m_db->close();
    m_db.reset();
    QSqlDatabase::removeDatabase(QLatin1String(kConnectionName));
}

bool NewsController::createSchema()
{
    m_smeta->begin();
    for (const char* statement : kSchema) {
        if (!m_smeta->exec(QString::fromLatin1(statement))) {
            LOG_ERR << "memory db create error";
            m_smeta->rollback();
            return false;
        }
    }
    return m_smeta->commit();
}

void NewsController::addNews(const NewsInfo& news, const QList<qint64>& furtherIds)
{
    QStringList fields{QStringLiteral("id"), QStringLiteral("id_user"), QStringLiteral("action"),
                       QStringLiteral("date"), QStringLiteral("params")};
    QVariantList values{news.id, news.id_user, news.action, news.date, news.params};
    if (news.action == NewsInfo::kCheckAction) {
        fields << QStringLiteral("checker_id") << QStringLiteral("responsible_id");
        values << news.checker_id << news.responsible_id;
    }

    QMutexLocker locker(&m_mutex);
    if (!m_smeta->insert(QStringLiteral("news"), fields, values)) {
        LOG_ERR << "db error!";
        return;
    }
    qint64 newsId = 0;
    if (!m_smeta->selectLongLong(QStringLiteral("SELECT last_insert_rowid()"), &newsId) || newsId <= 0) {
        LOG_ERR << "db error!";
        return;
    }
    const QList<qint64> folders = DocumentsCache::instance()->getAncestors(news.id) + furtherIds;
    m_smeta->begin();
    for (qint64 folder : folders)
        m_smeta->insert(QStringLiteral("news_docs"), {QStringLiteral("news_id"), QStringLiteral("doc_id")},
                        {newsId, folder});
    m_smeta->commit();
}

void NewsController::getDocNews(qint64 docId, const QString& stamp, QList<NewsItem>& items, int subscriptionMask)
{
    items.clear();
    if (stamp.isEmpty() || subscriptionMask == -1)
        return;
    if (!isStamp(stamp)) {
        LOG_ERR << "invalid news time stamp:" << stamp;
        return;
    }
    const QString sql = QStringLiteral("SELECT * FROM news WHERE id=%1 AND date > %2 UNION SELECT * FROM news "
                                       "WHERE news_id IN (SELECT news_id FROM news_docs WHERE doc_id=%1) "
                                       "AND date > %2")
                            .arg(docId)
                            .arg(stamp);
    QList<QSqlRecord> rows;
    {
        QMutexLocker locker(&m_mutex);
        m_smeta->selectRecords(sql, &rows);
    }
    for (const QSqlRecord& row : qAsConst(rows))
        items.append(itemFrom(row));
}
