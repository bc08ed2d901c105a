/*
 * Keeps the schemas in one map that init replaces whole and the getters search; schemasMutex
 * guards it, and lookups return copies.
 */
#include "Cache/schemascache.h"

#include "Cache/reloadconnection.h"
#include "documentStatus/statusmgr.h"
#include "logging.h"

#include <QElapsedTimer>

SchemasCache* SchemasCache::instance()
{
    static SchemasCache cache;
    return &cache;
}

bool SchemasCache::init(QSqlDatabase* db)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QMutexLocker locker(&schemasMutex);
    const ReloadConnection connection(db);
    if (!connection.db()) {
        LOG_ERR << "db could not open!";
        return false;
    }
    bool read = false;
    // Filled aside, so a failed read leaves the old map in place; lookups wait meanwhile, as the
    // lock is already held.
    QMap<qint64, SchemaInfo> schemas = StatusMgr::getSchemas(connection.db(), &read);
    if (!read) {
        LOG_ERR << DB_ERR << "schemas cache not refilled; it keeps its" << m_schemas.size() << "schemas";
        return false;
    }
    m_schemas.swap(schemas);
    LOG_DBG << "schemas cache init for:" << elapsed.elapsed();
    return true;
}

SchemaInfo SchemasCache::getSchema(qint64 id) const
{
    QMutexLocker locker(&schemasMutex);
    return m_schemas.value(id);
}

SchemaInfo SchemasCache::getCompanySchema(qint64 companyId) const
{
    QMutexLocker locker(&schemasMutex);
    // The map runs in ascending key, so if two schemas share a company, the lower key wins.
    for (const SchemaInfo& schema : m_schemas) {
        if (schema.id_company == companyId)
            return schema;
    }
    return SchemaInfo();
}
