/*
 * Wraps one SQLite connection, opened in the constructor and closed by close() or the destructor,
 * on which the methods run the SQL text they are given or build. Writers report success as a bool
 * and log the failing statement with the driver's error. Readers flatten rows and schema into
 * strings, so a test can compare whole results with literal lists. The schema readers ask SQLite's
 * own catalogue, so they describe what the file really holds.
 */
#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtTest>

#include "Utils/Sql/sqlmgr.h"

// One SQLite file of a storage-schema test: fixtures are written and results
// read with plain statements, independent of the code under test.
class StorageSchemaTestDb
{
public:
    // Check isOpen() before running statements: the query methods dereference the connection
    // without testing it.
    explicit StorageSchemaTestDb(const QString& path, bool create = true)
        : m_db(SqlMgr::openSqlite(path, create))
    {
    }
    ~StorageSchemaTestDb() { close(); }

    void close()
    {
        // The pointer is cleared below, so a second call, or the destructor after an explicit
        // close, does nothing.
        if (m_db)
            SqlMgr::closeSqlite(m_db);
        m_db = nullptr;
    }

    QSqlDatabase* db() const { return m_db; }
    bool isOpen() const { return m_db && m_db->isOpen(); }

    bool exec(const QString& sql) const
    {
        QSqlQuery query(*m_db);
        if (query.exec(sql))
            return true;
        qWarning() << "fixture statement failed:" << sql << query.lastError().text();
        return false;
    }

    bool execAll(const QStringList& statements) const
    {
        // Stops at the first failure; nothing here rolls back the statements that ran before it.
        for (const QString& sql : statements) {
            if (!exec(sql))
                return false;
        }
        return true;
    }

    // One row of the given column values, bound; the names come from the test.
    bool insertRow(const QString& table, const QVariantMap& values) const
    {
        // The same key list builds columns, placeholders and bindings, so they can't drift apart:
        // keys id and name give "(id,name) VALUES (:id,:name)". An empty map makes a statement
        // SQLite rejects, hence false.
        const QStringList names = values.keys();
        QStringList placeholders;
        for (const QString& name : names)
            placeholders << QLatin1Char(':') + name;
        QSqlQuery query(*m_db);
        const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(table, names.join(QLatin1Char(',')), placeholders.join(QLatin1Char(',')));
        if (query.prepare(sql)) {
            for (const QString& name : names)
                query.bindValue(QLatin1Char(':') + name, values.value(name));
            if (query.exec())
                return true;
        }
        qWarning() << "fixture insert failed:" << sql << query.lastError().text();
        return false;
    }

    // Every row as its values joined with "|" (NULL written as "NULL").
    QStringList rows(const QString& sql) const
    {
        QStringList result;
        QSqlQuery query(*m_db);
        if (!query.exec(sql)) {
            qWarning() << "fixture read failed:" << sql << query.lastError().text();
            // A marker row keeps a failed read distinct from an empty result.
            return {QStringLiteral("<error>")};
        }
        while (query.next()) {
            QStringList values;
            // A row of 1, NULL and empty text becomes "1|NULL|".
            for (int i = 0; i < query.record().count(); ++i)
                values << (query.isNull(i) ? QStringLiteral("NULL") : query.value(i).toString());
            result << values.join(QLatin1Char('|'));
        }
        return result;
    }

    // First column of the first row. A failed statement and an empty result both give an invalid
    // QVariant, without a warning.
    QVariant value(const QString& sql) const
    {
        QSqlQuery query(*m_db);
        if (query.exec(sql) && query.next())
            return query.value(0);
        return QVariant();
    }

    bool hasTable(const QString& table) const
    {
        return value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='%1'")
                         .arg(table))
                   .toInt()
               == 1;
    }

    // The columns of a table as SQLite reports them, in table order:
    // "name TYPE[ NOT NULL][ DEFAULT value][ PKn]".
    QStringList columns(const QString& table) const
    {
        QStringList result;
        QSqlQuery query(*m_db);
        query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table));
        while (query.next()) {
            QString column = query.value(QStringLiteral("name")).toString() + QLatin1Char(' ')
                             + query.value(QStringLiteral("type")).toString();
            if (query.value(QStringLiteral("notnull")).toInt() == 1)
                column += QStringLiteral(" NOT NULL");
            // SQLite hands back the default as SQL text, so a text default keeps its quotes:
            // DEFAULT 'x'.
            if (!query.isNull(query.record().indexOf(QStringLiteral("dflt_value"))))
                column += QStringLiteral(" DEFAULT ") + query.value(QStringLiteral("dflt_value")).toString();
            // The 1-based place within the primary key, 0 outside it: PRIMARY KEY (a, b) gives a
            // PK1 and b PK2.
            const int pk = query.value(QStringLiteral("pk")).toInt();
            if (pk > 0)
                column += QStringLiteral(" PK%1").arg(pk);
            result << column;
        }
        return result;
    }

    // The indexes made by statements (not those SQLite makes for keys):
    // "name ON table(col,...)", sorted by name.
    QStringList indexes() const
    {
        QStringList result;
        QSqlQuery query(*m_db);
        query.exec(QStringLiteral("SELECT name, tbl_name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL "
                                  "ORDER BY name"));
        while (query.next()) {
            const QString name = query.value(0).toString();
            QStringList cols;
            // A separate query, because the outer one is still stepping through the indexes.
            QSqlQuery info(*m_db);
            info.exec(QStringLiteral("PRAGMA index_info(%1)").arg(name));
            while (info.next())
                cols << info.value(QStringLiteral("name")).toString();
            result << QStringLiteral("%1 ON %2(%3)").arg(name, query.value(1).toString(), cols.join(QLatin1Char(',')));
        }
        return result;
    }

    QStringList tables() const
    {
        QStringList result;
        QSqlQuery query(*m_db);
        // SQLite creates sqlite_sequence itself for AUTOINCREMENT, so it is left out.
        query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name <> 'sqlite_sequence' "
                                  "ORDER BY name"));
        while (query.next())
            result << query.value(0).toString();
        return result;
    }

private:
    // A copy would close the same connection a second time.
    Q_DISABLE_COPY(StorageSchemaTestDb)

    QSqlDatabase* m_db = nullptr;
};
