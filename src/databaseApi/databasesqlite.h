#pragma once

#include "databaseApi/databasequery.h"

// The query object the system creates: reads the id of the last inserted row
// the SQLite way, on the same connection.
class DatabaseSQLite : public DatabaseQuery
{
public:
    explicit DatabaseSQLite(QSqlDatabase* db);

    qint64 lastInsertId() override;
};
