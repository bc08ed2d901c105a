/*
 * Runs the approval-sheet SQL with bound values, on a borrowed connection or one taken from the
 * holder. Every statement goes through run, which prepares, binds and executes it and logs a
 * failure; the methods then only return false. The read methods append to the caller's list.
 */
#include "agreements/sheetdb.h"

#include "logging.h"
#include "zimpath.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

bool run(QSqlQuery& query, const QString& sql, const QVariantList& values)
{
    if (!query.prepare(sql)) {
        LOG_ERR << DB_ERR << sql << query.lastError().text();
        return false;
    }
    // Values bind by position, so their order must match the question marks in the SQL.
    for (const QVariant& value : values) {
        // A text the request left out is stored empty, never NULL.
        if (value.type() == QVariant::String && value.isNull())
            query.addBindValue(QStringLiteral(""));
        else
            query.addBindValue(value);
    }
    if (!query.exec()) {
        LOG_ERR << DB_ERR << sql << query.lastError().text();
        return false;
    }
    return true;
}

} // namespace

// m_holder is declared before m_db, so it is ready when the connection is taken from it.
SheetDb::SheetDb()
    : m_db(m_holder.getDb(zimPath::getPath(zimPath::StorageDb), false))
    , m_own(true)
{
    if (!m_db)
        LOG_ERR << DB_ERR << "storage database not opened for an approval sheet";
}

// m_own stays false here, so the destructor leaves the caller's connection alone.
SheetDb::SheetDb(QSqlDatabase* db)
    : m_db(db)
{
}

SheetDb::~SheetDb()
{
    if (m_own && m_db)
        m_holder.releaseDb(m_db);
}

bool SheetDb::select(const QString& sql, const QVariantList& values, QList<QSqlRecord>* rows)
{
    if (!m_db)
        return false;
    QSqlQuery query(*m_db);
    query.setForwardOnly(true);
    if (!run(query, sql, values))
        return false;
    while (query.next())
        rows->append(query.record());
    return true;
}

bool SheetDb::selectColumn(const QString& sql, const QVariantList& values, QStringList* column)
{
    if (!m_db)
        return false;
    QSqlQuery query(*m_db);
    query.setForwardOnly(true);
    if (!run(query, sql, values))
        return false;
    while (query.next())
        column->append(query.value(0).toString());
    return true;
}

bool SheetDb::exec(const QString& sql, const QVariantList& values, int* affected)
{
    if (!m_db)
        return false;
    QSqlQuery query(*m_db);
    if (!run(query, sql, values))
        return false;
    // Written only after success; a failed statement leaves the caller's number untouched.
    if (affected)
        *affected = query.numRowsAffected();
    return true;
}

// Reserves nothing: a second call before the insert gives the same id. A largest id of 41 gives
// 42.
qint64 SheetDb::nextId(const QString& table)
{
    QStringList largest;
    // The table name is one of the code's own, never from a request.
    if (!selectColumn(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM %1").arg(table), {}, &largest)
        || largest.size() != 1)
        return 0;
    return largest.first().toLongLong() + 1;
}
