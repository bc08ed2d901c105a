/*
 * Runs MySQL's LAST_INSERT_ID() through the inherited selectLongLong, so the id belongs to this
 * object's own connection.
 */
#include "databaseApi/databasemysql.h"

DatabaseMysql::DatabaseMysql(QSqlDatabase* db)
    : DatabaseQuery(db)
{
}

qint64 DatabaseMysql::lastInsertId()
{
    qint64 id = 0;
    if (!selectLongLong(QStringLiteral("select LAST_INSERT_ID()"), &id))
        return -1;
    return id;
}
