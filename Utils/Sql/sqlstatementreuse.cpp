/*
 * Keeps prepared row statements for the scopes open on a thread. The scopes form a stack linked
 * through m_outer; a lookup walks outwards from the innermost to the first that serves the
 * connection, so scopes must end in reverse order of creation.
 */
#include "Utils/Sql/sqlstatementreuse.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

thread_local SqlStatementReuse* t_innermost = nullptr;

} // namespace

SqlStatementReuse::SqlStatementReuse(QSqlDatabase* db)
    : m_db(db)
    , m_outer(t_innermost)
{
    t_innermost = this;
}

SqlStatementReuse::~SqlStatementReuse()
{
    t_innermost = m_outer;
}

QSqlQuery* SqlStatementReuse::rowStatement(QSqlDatabase* db, const QString& verb, const QString& table,
                                           const QStringList& fields, const std::function<QString()>& sql)
{
    SqlStatementReuse* reuse = t_innermost;
    while (reuse && reuse->m_db != db)
        reuse = reuse->m_outer;
    if (!reuse || !db)
        return nullptr;
    for (const Statement& held : reuse->m_statements) {
        if (held.fields == fields && held.table == table && held.verb == verb)
            return held.query.get();
    }
    if (int(reuse->m_statements.size()) >= kMaxStatements)
        return nullptr;
    auto query = std::make_unique<QSqlQuery>(*db);
    if (!query->prepare(sql()))
        return nullptr;
    // Growing the vector moves the pointers, not the queries, so addresses returned earlier stay
    // valid.
    reuse->m_statements.push_back(Statement{verb, table, fields, std::move(query)});
    return reuse->m_statements.back().query.get();
}
