// Document attributes: the definitions the administration tools change and
// the values of documents the service stores.
#include "DocMgr/docattributewrites.h"

#include "Cache/cacherefresh.h"
#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/docversionscache.h"
#include "Cache/reloadconnection.h"
#include "DocAttributeMgr/docattributemgr.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "databaseApi/transactionguard.h"
#include "logging.h"

#include <QMutex>

namespace DocAttributeMgr {

namespace {

// Changes attribute definitions directly, each in its own transaction, and turns documents'
// attribute values into commands for the SQL queue. The definition changes share one path: open a
// connection, take its query interface, start a guard, chain the steps so that the first failure
// skips the rest, and end in commitAndReload. The value functions work from the caches instead and
// leave the database to the queue. The mutex guards the callback that setReloadRequest replaces
// and requestReload reads, possibly on different threads.
QMutex g_reloadMutex;
ReloadRequest g_reloadRequest;

void requestReload()
{
    ReloadRequest request;
    {
        // The callback is copied under the lock and called after it is released. QMutex is not
        // recursive, so a callback that itself called setReloadRequest would deadlock if the lock
        // were still held, and a slow one would block other threads.
        QMutexLocker locker(&g_reloadMutex);
        request = g_reloadRequest;
    }
    if (request)
        request();
    else
        LOG_DBG << "no reload of the attributes cache is asked for";
}

// The query interface of the operation's own connection to the storage
// file; null when none could be opened.
QSharedPointer<ISmetaDb> apiOf(const ReloadConnection& connection)
{
    if (!connection.db()) {
        LOG_ERR << "db==0";
        return {};
    }
    return Database::instance()->getSmetaDb(connection.db());
}

// The predefined values of the definition, each with the next free id.
bool insertValues(ISmetaDb& smeta, const DocAttributeInfo& attribute)
{
    for (const AttrValueInfo& value : attribute.values) {
        const qint64 id = smeta.nextId(QStringLiteral("attr_values"));
        // An id of 0 or below counts as a failed step, like a failed insert. Values inserted
        // before it are not removed here: the caller must hold an open transaction and let it roll
        // back.
        if (id <= 0
            || !smeta.insert(QStringLiteral("attr_values"),
                             {QStringLiteral("id"), QStringLiteral("attr_id"), QStringLiteral("value"),
                              QStringLiteral("desc")},
                             {id, attribute.id, value.value, value.desc}))
            return false;
    }
    return true;
}

// Commits the change and asks for the reload; a failed step is logged and
// the guard rolls everything back.
bool commitAndReload(TransactionGuard& transaction, bool stepsDone, const char* what, qint64 id)
{
    // The steps are tested first, so a change with a failed step never reaches commit. The reload
    // is asked for only after the commit, since a service reading earlier would load the old rows.
    if (!stepsDone || !transaction.commit()) {
        LOG_ERR << DB_ERR << what << id << "failed; nothing changed";
        return false;
    }
    requestReload();
    return true;
}

} // namespace

void setReloadRequest(ReloadRequest request)
{
    // An empty request switches the reload off. A change that has already copied the previous
    // callback still calls that one.
    QMutexLocker locker(&g_reloadMutex);
    g_reloadRequest = std::move(request);
}

bool addAttribute(DocAttributeInfo& attribute)
{
    const ReloadConnection connection(nullptr);
    const QSharedPointer<ISmetaDb> smeta = apiOf(connection);
    if (!smeta)
        return false;
    // Declared after the connection and the interface, so it is destroyed before them and a
    // rollback still has a connection to run on.
    TransactionGuard transaction(*smeta);
    const qint64 id = smeta->nextId(QStringLiteral("doc_attributes"));
    QStringList fields{QStringLiteral("id")};
    QVariantList values{id};
    attribute.toSqlFields(fields, values);
    bool done = transaction.isOpen() && id > 0 && smeta->insert(QStringLiteral("doc_attributes"), fields, values);
    if (done) {
        // Must be set before insertValues, which writes it as attr_id of each predefined value.
        attribute.id = id;
        done = insertValues(*smeta, attribute);
    }
    if (!commitAndReload(transaction, done, "adding attribute", id)) {
        // The rolled-back id names no row, so the record must not keep it.
        attribute.id = 0;
        return false;
    }
    return true;
}

bool editAttribute(DocAttributeInfo& attribute, bool replaceValues)
{
    const ReloadConnection connection(nullptr);
    const QSharedPointer<ISmetaDb> smeta = apiOf(connection);
    if (!smeta)
        return false;
    TransactionGuard transaction(*smeta);
    QStringList fields;
    QVariantList values;
    attribute.toSqlFields(fields, values);
    // A definition removed meanwhile (by a restore, say) takes no update,
    // and the UPDATE alone would not tell.
    int rows = 0;
    // If definition 7 is gone, the count is 0, the update is skipped and the function returns
    // false.
    bool done = transaction.isOpen()
                && smeta->selectInt(QStringLiteral("SELECT COUNT(*) FROM doc_attributes WHERE id=%1").arg(attribute.id),
                                    &rows)
                && rows > 0
                && smeta->update(QStringLiteral("doc_attributes"), fields, values,
                                 QStringLiteral("id=%1").arg(attribute.id));
    // The old values are deleted before the new ones go in, within the same transaction. An empty
    // list in the record therefore leaves the definition without predefined values.
    if (done && replaceValues)
        done = smeta->exec(QStringLiteral("DELETE FROM attr_values WHERE attr_id=%1").arg(attribute.id))
               && insertValues(*smeta, attribute);
    return commitAndReload(transaction, done, "editing attribute", attribute.id);
}

bool removeAttribute(qint64 attrId)
{
    const ReloadConnection connection(nullptr);
    const QSharedPointer<ISmetaDb> smeta = apiOf(connection);
    if (!smeta)
        return false;
    TransactionGuard transaction(*smeta);
    // The rows that refer to the definition go first, the definition last.
    const bool done = transaction.isOpen()
                      && smeta->execList({QStringLiteral("DELETE FROM attr_values WHERE attr_id=%1").arg(attrId),
                                          QStringLiteral("DELETE FROM doc_attr_values WHERE attr_id=%1").arg(attrId),
                                          QStringLiteral("DELETE FROM doc_attributes WHERE id=%1").arg(attrId)},
                                         true);
    return commitAndReload(transaction, done, "removing attribute", attrId);
}

bool isAttributeUsed(qint64 attrId)
{
    const ReloadConnection connection(nullptr);
    const QSharedPointer<ISmetaDb> smeta = apiOf(connection);
    if (!smeta)
        return true;
    QList<QSqlRecord> rows;
    // A failed query also answers true, so false always means that the table was read and held no
    // value.
    if (!smeta->selectRecords(QStringLiteral("SELECT * FROM doc_attr_values WHERE attr_id=%1").arg(attrId), &rows))
        return true;
    return !rows.isEmpty();
}

QList<SQLCommand*> attrValueWrites(qint64 docId, const QMap<qint64, QString>& values)
{
    QList<SQLCommand*> writes;
    DocAttrsCache* cache = DocAttrsCache::instance();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        writes << new SqlReplaceCommand(QStringLiteral("doc_attr_values"),
                                        {QStringLiteral("doc_id"), QStringLiteral("attr_id"), QStringLiteral("value")},
                                        {docId, it.key(), it.value()});
        // The cache is now ahead of the database. A caller that queues these commands itself must
        // have the document read again if they fail, as storeAttrValues does.
        cache->setDocAttrValue(docId, it.key(), it.value());
    }
    return writes;
}

bool storeAttrValues(qint64 docId, const QMap<qint64, QString>& values, SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    for (SQLCommand* write : attrValueWrites(docId, values))
        unit.add(write);
    CacheRefresh refresh;
    // Names the document whose cached values the handler restores from the database after a failed
    // write.
    refresh.documents << docId;
    return unit.finish(refresh.handler());
}

bool syncSystemAttribute(qint64 docId, qint64 attrId, const QString& value)
{
    DocInfo document;
    if (!DocumentsCache::instance()->getDocument(docId, document) || document.type != DocInfo::Estimate)
        return true;
    DocAttrsCache* attributes = DocAttrsCache::instance();
    for (const DocAttributeInfo& attribute : attributes->getAttributes()) {
        // Both must hold: the id picks the definition, and its name decides whether it has a
        // column to mirror into.
        if (attribute.id != attrId || !attributes->isSystemAttribute(attribute.name))
            continue;
        // Only the last version's row is addressed: document 12 with last version 3 gives
        // "doc_id=12 AND version=3", and the rows of versions 1 and 2 keep their value.
        const int version = DocVersionsCache::instance()->getLastVersionNumber(docId);
        return QueuedWrite::run(new SqlUpdateCommand(QStringLiteral("cumulative_statements"),
                                                     attributes->getSystemAttrColumn(attribute.name), value,
                                                     QStringLiteral("doc_id=%1 AND version=%2").arg(docId).arg(version)));
    }
    return true;
}

} // namespace DocAttributeMgr
