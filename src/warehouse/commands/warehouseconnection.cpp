/*
 * Opens the warehouse database for one request under a process-wide lock and runs reads with bound
 * values on it.
 */
#include "warehouse/commands/warehouseconnection.h"

#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "zimpath.h"

#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// One mutex for the whole process, created on first use; C++ makes that initialization
// thread-safe.
QMutex* warehouseLock()
{
    static QMutex lock;
    return &lock;
}

} // namespace

// m_lock is the first member, so it is taken before the file is opened and, as members are
// destroyed in reverse, released only after the connection is gone.
WarehouseConnection::WarehouseConnection()
    : m_lock(warehouseLock())
{
    m_db = m_connections.openDb(zimPath::getPath(zimPath::WealthDb), false);
    m_api = Database::instance()->getSmetaDb(m_db);
}

WarehouseConnection::~WarehouseConnection()
{
    // The API object goes before its connection closes.
    m_api.reset();
}

// Found rows are appended, so the caller's list should start empty.
bool WarehouseConnection::selectBound(const QString& sql, const QVariantMap& values, QList<QSqlRecord>* records)
{
    if (!m_db) {
        LOG_ERR << DB_ERR << "db is null";
        return false;
    }
    QSqlQuery query(*m_db);
    if (!query.prepare(sql)) {
        LOG_ERR << DB_ERR << sql << query.lastError().text();
        return false;
    }
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        query.bindValue(QLatin1Char(':') + it.key(), it.value());
    if (!query.exec()) {
        LOG_ERR << DB_ERR << sql << query.lastError().text();
        return false;
    }
    while (query.next())
        records->append(query.record());
    return true;
}
