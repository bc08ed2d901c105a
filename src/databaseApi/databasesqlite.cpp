#include "databaseApi/databasesqlite.h"

#include "Utils/Sql/sqlutils.h"

DatabaseSQLite::DatabaseSQLite(QSqlDatabase* db)
    : DatabaseQuery(db)
{
}

// "SELECT last_insert_rowid()" on this connection: the last row inserted
// through any statement of the connection; 0 when the statement fails.
qint64 DatabaseSQLite::lastInsertId()
{
    return helpers()->lastInsertRowId(connection());
}
