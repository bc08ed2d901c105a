#pragma once

#include "Utils/Sql/dbconnectionholder.h"

#include <QSharedPointer>

class ISmetaDb;
class QSqlDatabase;

// The storage-database connection of one lazy cache load: the main thread's
// shared connection, or on any other thread one of the load's own, given back
// when the load ends. A missing file is not created.
class LoadConnection
{
public:
    // Writes the error line "db is null" when no connection can be had.
    LoadConnection();
    ~LoadConnection();

    // The query interface of the connection; null when there is none.
    QSharedPointer<ISmetaDb> api() const;
    // The connection itself, for the readers that take one; null as above.
    QSqlDatabase* database() const { return m_db; }

private:
    Q_DISABLE_COPY(LoadConnection)

    DbConnectionHolder m_holder;
    QSqlDatabase* m_db = nullptr;
};
