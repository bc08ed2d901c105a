#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSharedPointer>

#include "databaseApi/idatabase.h"

class IDatabaseQuery;
class QSqlDriver;

// Builds the API objects of a connection on first request and hands the same
// objects to every later caller with that connection. An entry goes when its
// connection ends (its driver is destroyed, which SqlMgr::closeSqlite causes),
// so the tables hold only live connections and a connection object that
// later appears at the same address never meets an old set.
class Database : public IDatabase
{
public:
    Database();
    ~Database() override;

    // The process-wide registry, created on the first call.
    static QSharedPointer<IDatabase> instance();

    // How a storage set is built over a query object. The storage library
    // installs it (IStorageDb::installFactory); without it the registry has
    // no storage sets.
    using StorageDbFactory = QSharedPointer<IStorageDb> (*)(const QSharedPointer<IDatabaseQuery>& query);
    static void setStorageDbFactory(StorageDbFactory factory);

    QSharedPointer<ISmetaDb> getSmetaDb(QSqlDatabase* db) override;
    QSharedPointer<IStorageDb> getStorageDb(QSqlDatabase* db) override;

private:
    template <typename Api>
    struct Entry
    {
        QSharedPointer<Api> api;
        const QSqlDriver* driver = nullptr;
    };

    template <typename Api, typename Build>
    QSharedPointer<Api> lookUp(QHash<QSqlDatabase*, Entry<Api>>& table, QSqlDatabase* db,
                               Build build);
    void watch(QSqlDriver* driver);
    void forget(const QSqlDriver* driver);

    static QSharedPointer<ISmetaDb> buildSmetaDb(QSqlDatabase* db);
    static QSharedPointer<IStorageDb> buildStorageDb(QSqlDatabase* db);

    QMutex m_mutex;
    QHash<QSqlDatabase*, Entry<ISmetaDb>> m_smetaDbs;
    QHash<QSqlDatabase*, Entry<IStorageDb>> m_storageDbs;
    QSet<const QSqlDriver*> m_watched;
    // Context of the connections to the drivers' destroyed signals, so that
    // none of them reaches a registry that is gone.
    QObject m_watcher;
};
