#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QSqlDatabase;
class QSqlQuery;

// While one lives, the rows SqlUtils writes (INSERT, REPLACE) on its
// connection, from the thread that made it, reuse one prepared statement
// per table and columns instead of preparing one per row: a transaction of
// tens of thousands of rows into one table parses its statement once. Its
// statements go with it, so it lives inside whatever keeps the connection
// open (the run of an SQL group).
class SqlStatementReuse
{
public:
    explicit SqlStatementReuse(QSqlDatabase* db);
    ~SqlStatementReuse();

    // The statement that writes a row of fields into table (verb: INSERT or
    // REPLACE), prepared from sql() on db by the innermost reuse of the
    // calling thread that serves db; null when none does, when it holds
    // kMaxStatements already, or when the statement cannot be prepared (the
    // caller then prepares it itself and reports why). sql is asked only
    // the first time.
    static QSqlQuery* rowStatement(QSqlDatabase* db, const QString& verb, const QString& table,
                                   const QStringList& fields, const std::function<QString()>& sql);

    static const int kMaxStatements = 32;

private:
    Q_DISABLE_COPY(SqlStatementReuse)

    struct Statement
    {
        QString verb;
        QString table;
        // Most writers pass one shared list for all their rows, which
        // compares at once.
        QStringList fields;
        std::unique_ptr<QSqlQuery> query;
    };

    QSqlDatabase* m_db;
    SqlStatementReuse* m_outer;
    std::vector<Statement> m_statements;
};
