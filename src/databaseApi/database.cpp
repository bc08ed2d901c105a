#include "databaseApi/database.h"

#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlDriver>

#include "databaseApi/api/datadbtables.h"
#include "databaseApi/api/smetadb.h"
#include "databaseApi/api/smetatables.h"
#include "databaseApi/api/smetdbtables.h"
#include "databaseApi/databasesqlite.h"
#include "logging.h"

#include <atomic>

namespace {

std::atomic<Database::StorageDbFactory> g_storageDbFactory{nullptr};

} // namespace

Database::Database() = default;

void Database::setStorageDbFactory(StorageDbFactory factory)
{
    g_storageDbFactory.store(factory);
}

Database::~Database() = default;

QSharedPointer<IDatabase> Database::instance()
{
    static const QSharedPointer<IDatabase> registry(new Database);
    return registry;
}

QSharedPointer<ISmetaDb> Database::getSmetaDb(QSqlDatabase* db)
{
    return lookUp(m_smetaDbs, db, &Database::buildSmetaDb);
}

QSharedPointer<IStorageDb> Database::getStorageDb(QSqlDatabase* db)
{
    return lookUp(m_storageDbs, db, &Database::buildStorageDb);
}

template <typename Api, typename Build>
QSharedPointer<Api> Database::lookUp(QHash<QSqlDatabase*, Entry<Api>>& table, QSqlDatabase* db,
                                     Build build)
{
    QSharedPointer<Api> replaced; // released after the mutex
    QMutexLocker locker(&m_mutex);
    QSqlDriver* driver = db ? db->driver() : nullptr;
    auto it = table.find(db);
    if (it != table.end()) {
        // Same address, other driver: a new connection object where an old
        // one was; it must not inherit the old set.
        if (it->driver == driver)
            return it->api;
        replaced = it->api;
    }
    Entry<Api> entry;
    entry.api = build(db);
    entry.driver = driver;
    table.insert(db, entry);
    watch(driver);
    return entry.api;
}

void Database::watch(QSqlDriver* driver)
{
    if (!driver || m_watched.contains(driver))
        return;
    m_watched.insert(driver);
    // The driver goes when its connection is closed and removed; the entries
    // of that connection go with it. Direct, since the owning thread may have
    // no event loop.
    QObject::connect(driver, &QObject::destroyed, &m_watcher,
                     [this, driver]() { forget(driver); }, Qt::DirectConnection);
}

void Database::forget(const QSqlDriver* driver)
{
    QList<QSharedPointer<ISmetaDb>> smetaDbs; // released after the mutex
    QList<QSharedPointer<IStorageDb>> storageDbs;
    QMutexLocker locker(&m_mutex);
    m_watched.remove(driver);
    for (auto it = m_smetaDbs.begin(); it != m_smetaDbs.end();) {
        if (it->driver == driver) {
            smetaDbs.append(it->api);
            it = m_smetaDbs.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_storageDbs.begin(); it != m_storageDbs.end();) {
        if (it->driver == driver) {
            storageDbs.append(it->api);
            it = m_storageDbs.erase(it);
        } else {
            ++it;
        }
    }
}

QSharedPointer<ISmetaDb> Database::buildSmetaDb(QSqlDatabase* db)
{
    const QSharedPointer<IDatabaseQuery> query(new DatabaseSQLite(db));
    const QSharedPointer<ISmetDbTables> smetDbTables(new SmetDbTables(query));
    const QSharedPointer<ISmetaTables> smetaTables(new SmetaTables(query));
    const QSharedPointer<IDataDbTables> dataDbTables(new DataDbTables(query));
    return QSharedPointer<ISmetaDb>(new SmetaDb(query, smetDbTables, smetaTables, dataDbTables));
}

// The storage set has a query object of its own, apart from the general set's.
QSharedPointer<IStorageDb> Database::buildStorageDb(QSqlDatabase* db)
{
    const StorageDbFactory factory = g_storageDbFactory.load();
    if (!factory) {
        LOG_ERR << "no storage database library";
        return {};
    }
    const QSharedPointer<IDatabaseQuery> query(new DatabaseSQLite(db));
    return factory(query);
}
