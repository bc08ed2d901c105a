#pragma once

#include "databaseApi/databasequery.h"

// The MySQL way of reading the last inserted id. Nothing creates it at present.
class DatabaseMysql : public DatabaseQuery
{
public:
    explicit DatabaseMysql(QSqlDatabase* db);

    // -1 when the statement fails.
    qint64 lastInsertId() override;
};
