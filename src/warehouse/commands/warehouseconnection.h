#pragma once

#include "Utils/Sql/sqlmgr.h"

#include <QList>
#include <QMutexLocker>
#include <QSharedPointer>
#include <QSqlRecord>
#include <QString>
#include <QVariantMap>

class ISmetaDb;
class QSqlDatabase;

// The warehouse database for one request: its own connection to
// "wealth_db" (never created here), closed when the request ends, and the
// process-wide warehouse lock held meanwhile. Warehouse requests run on
// workers, from both channels; one at a time, two clients never get one new
// id, nor both pass the timestamp test on one row. A creating request reads
// the list it answers with on the same connection, before it lets go. Take
// it on a worker only (WarehouseCommand): the lock may be held for seconds.
class WarehouseConnection
{
public:
    WarehouseConnection();
    ~WarehouseConnection();

    // Every statement of the request goes through it; when the file cannot
    // be opened each of them fails, and the request answers code 4.
    ISmetaDb& sql() { return *m_api; }
    // The connection itself, for the helpers that take one; null when the
    // file cannot be opened.
    QSqlDatabase* connection() const { return m_db; }

    // A read whose values from the request are bound (":name" in sql to
    // values["name"]), never written into the text. False, with an error
    // line, when it fails.
    bool selectBound(const QString& sql, const QVariantMap& values, QList<QSqlRecord>* records);

private:
    Q_DISABLE_COPY(WarehouseConnection)

    QMutexLocker m_lock;
    SqlMgr m_connections;
    QSqlDatabase* m_db = nullptr;
    QSharedPointer<ISmetaDb> m_api;
};
