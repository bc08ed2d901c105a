#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "Utils/Sql/sqlmgr.h"

// Helpers over a scratch SQLite file: open through the connection manager,
// run set-up statements and read back what the code under test wrote.
namespace SqlTestDb {

// The table most tests write to.
inline QString tableDefinition()
{
    return QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b INTEGER)");
}

inline bool run(QSqlDatabase* db, const QString& sql)
{
    QSqlQuery query(*db);
    return query.exec(sql);
}

inline int count(QSqlDatabase* db, const QString& table, const QString& where = QString())
{
    QSqlQuery query(*db);
    const QString sql = QStringLiteral("SELECT count(*) FROM %1").arg(table)
                        + (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where);
    if (!query.exec(sql) || !query.next())
        return -1;
    return query.value(0).toInt();
}

// The values of one column in row id order.
inline QStringList column(QSqlDatabase* db, const QString& table, const QString& name)
{
    QStringList values;
    QSqlQuery query(*db);
    if (!query.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY id").arg(name, table)))
        return {QStringLiteral("<query failed>")};
    while (query.next())
        values.append(query.value(0).toString());
    return values;
}

// Creates the file with the given statements run once.
inline bool create(const QString& path, const QStringList& statements)
{
    QSqlDatabase* db = SqlMgr::openSqlite(path, true);
    if (!db)
        return false;
    bool ok = true;
    for (const QString& sql : statements)
        ok = run(db, sql) && ok;
    SqlMgr::closeSqlite(db);
    return ok;
}

} // namespace SqlTestDb
