#pragma once

#include "Utils/Sql/sqlmgr.h"

class QSqlDatabase;

// The storage-database connection a cache reload reads from: the caller's,
// or, when it gives none, one of the reload's own that closes with it.
// db() is null when no connection could be had.
class ReloadConnection
{
public:
    explicit ReloadConnection(QSqlDatabase* given);

    QSqlDatabase* db() const { return m_db; }

private:
    Q_DISABLE_COPY(ReloadConnection)

    SqlMgr m_own;
    QSqlDatabase* m_db;
};
