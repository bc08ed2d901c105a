/*
 * Carries out database work as command objects whose execute() gets the connection and returns
 * whether it succeeded. Plain writes go through ISmetaDb, while transactions and savepoints are
 * driven on the connection itself. A group owns its commands, runs them in order and turns a
 * failure inside its own transaction into a rollback of the whole. Reads pass their rows to
 * another thread under a mutex, and finish() and abandon() settle between them who deletes the
 * object. The completion and the start claim are each handed out once.
 */
#include "SQL/sqlcommand.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>

#include <algorithm>

#include "Utils/Sql/sqlstatementreuse.h"
#include "Utils/Sql/sqlutils.h"
#include "databaseApi/database.h"
#include "databaseApi/api/ismetadb.h"
#include "logging.h"

namespace {

QSharedPointer<ISmetaDb> smetaDb(QSqlDatabase* db)
{
    return Database::instance()->getSmetaDb(db);
}

// The writing commands refuse a missing connection themselves; the statement
// layer would report it too, but only after building the API objects for it.
bool hasConnection(QSqlDatabase* db)
{
    if (!db)
        LOG_ERR << "db" << "is null";
    return db != nullptr;
}

bool hasTransactionConnection(QSqlDatabase* db)
{
    if (!db)
        LOG_ERR << "db==0";
    return db != nullptr;
}

// Goes by the command's class, so a COMMIT given as text to an SqlExecCommand does not count as
// the end of a group's transaction.
bool endsTransaction(const SQLCommand* command)
{
    return qobject_cast<const SqlCommitCommand*>(command)
           || qobject_cast<const SqlRollbackCommand*>(command);
}

// A group that meets a transaction already open on its connection (one that a
// lone SqlTransactionCommand of another producer began) nests in a savepoint:
// its writes stay one unit and its commit does not commit the other's work.
const QString kGroupSavepoint = QStringLiteral("sql_group");

bool runControl(QSqlDatabase* db, const QString& sql)
{
    QSqlQuery query(*db);
    if (query.exec(sql))
        return true;
    LOG_ERR << DB_ERR << sql << "failed:" << query.lastError().text();
    return false;
}

bool openSavepoint(QSqlDatabase* db)
{
    return runControl(db, QStringLiteral("SAVEPOINT ") + kGroupSavepoint);
}

bool releaseSavepoint(QSqlDatabase* db)
{
    return runControl(db, QStringLiteral("RELEASE SAVEPOINT ") + kGroupSavepoint);
}

// ROLLBACK TO undoes the writes but leaves the savepoint open, so it must be released as well. The
// release stands first in the return expression so that it runs whatever the rollback gave.
bool rollBackSavepoint(QSqlDatabase* db)
{
    const bool undone = runControl(db, QStringLiteral("ROLLBACK TO SAVEPOINT ") + kGroupSavepoint);
    return releaseSavepoint(db) && undone;
}

// Statements that begin or end a transaction, or that SQLite refuses or
// treats differently inside one.
bool controlsTransactionOrConnection(const QString& sql)
{
    static const QStringList keywords{
        QStringLiteral("BEGIN"),   QStringLiteral("COMMIT"),    QStringLiteral("END"),
        QStringLiteral("ROLLBACK"), QStringLiteral("SAVEPOINT"), QStringLiteral("RELEASE"),
        QStringLiteral("VACUUM"),  QStringLiteral("PRAGMA"),    QStringLiteral("ATTACH"),
        QStringLiteral("DETACH"),
    };
    const QString text = sql.trimmed();
    int end = 0;
    while (end < text.size() && text.at(end).isLetter())
        ++end;
    return keywords.contains(text.left(end), Qt::CaseInsensitive);
}

} // namespace

// --- SQLCommand ---------------------------------------------------------------

SQLCommand::SQLCommand(QObject* parent)
    : QObject(parent)
{
}

bool SQLCommand::autoDelete() const
{
    return true;
}

void SQLCommand::cancel()
{
}

bool SQLCommand::joinsBatch() const
{
    // A command type stays out of batches until it overrides this, as the insert, replace and
    // update commands do.
    return false;
}

void SQLCommand::setCompletion(Completion completion)
{
    m_completion = std::move(completion);
}

SQLCommand::Completion SQLCommand::takeCompletion()
{
    // Swapping with an empty function leaves the member surely empty, which a move would not
    // promise, so a second call gets nothing and the completion cannot be told twice.
    Completion taken;
    taken.swap(m_completion);
    return taken;
}

void SQLCommand::setStartClaim(StartClaim claim)
{
    m_startClaim = std::move(claim);
}

bool SQLCommand::claimStart()
{
    // The claim is used up by the first call and let go with all it captured on return. Without a
    // claim the command may start, so a second call returns true without asking again.
    StartClaim claim;
    claim.swap(m_startClaim);
    return !claim || claim();
}

// --- SqlExecCommand -----------------------------------------------------------

SqlExecCommand::SqlExecCommand(const QString& sql, QObject* parent)
    : SQLCommand(parent)
    , m_statements{sql}
{
}

SqlExecCommand::SqlExecCommand(const QStringList& sqls, bool stopAtFirstFailure, QObject* parent)
    : SQLCommand(parent)
    , m_statements(sqls)
    , m_stopAtFirstFailure(stopAtFirstFailure)
{
}

bool SqlExecCommand::execute(QSqlDatabase* db)
{
    if (!hasConnection(db))
        return false;
    // An empty list is a success. The stop-at-first-failure flag matters from two statements on,
    // as a single one goes through exec().
    if (m_statements.isEmpty())
        return true;
    if (m_statements.size() == 1)
        return smetaDb(db)->exec(m_statements.first());
    return smetaDb(db)->execList(m_statements, m_stopAtFirstFailure);
}

bool SqlExecCommand::joinsBatch() const
{
    return std::none_of(m_statements.cbegin(), m_statements.cend(), controlsTransactionOrConnection);
}

// --- SqlInsertCommand ---------------------------------------------------------

SqlInsertCommand::SqlInsertCommand(const QString& table, const QStringList& fields,
                                   const QList<QVariant>& values, QObject* parent)
    : SQLCommand(parent)
    , m_table(table)
    , m_fields(fields)
    , m_values(values)
{
}

SqlInsertCommand::SqlInsertCommand(const QString& table, const QHash<QString, QVariant>& values,
                                   QObject* parent)
    : SQLCommand(parent)
    , m_table(table)
    , m_hash(values)
{
}

bool SqlInsertCommand::execute(QSqlDatabase* db)
{
    if (!hasConnection(db))
        return false;
    // Each constructor fills either the hash or the two lists, and this picks the matching call.
    // With nothing to insert the command succeeds, so it does not make its group roll back.
    if (!m_hash.isEmpty())
        return smetaDb(db)->insertHash(m_table, m_hash);
    if (!m_fields.isEmpty() && !m_values.isEmpty())
        return smetaDb(db)->insert(m_table, m_fields, m_values);
    return true;
}

bool SqlInsertCommand::joinsBatch() const
{
    return true;
}

// --- SqlReplaceCommand --------------------------------------------------------

SqlReplaceCommand::SqlReplaceCommand(const QString& table, const QStringList& fields,
                                     const QList<QVariant>& values, QObject* parent)
    : SQLCommand(parent)
    , m_table(table)
    , m_fields(fields)
    , m_values(values)
{
}

SqlReplaceCommand::SqlReplaceCommand(const QString& table, const QSqlRecord& record,
                                     QObject* parent)
    : SQLCommand(parent)
    , m_table(table)
{
    // Field i and value i stay paired by position, and the copies let the command run after the
    // caller's record is gone.
    for (int i = 0; i < record.count(); ++i) {
        m_fields.append(record.fieldName(i));
        m_values.append(record.value(i));
    }
}

bool SqlReplaceCommand::execute(QSqlDatabase* db)
{
    if (!hasConnection(db))
        return false;
    return smetaDb(db)->replace(m_table, m_fields, m_values);
}

bool SqlReplaceCommand::joinsBatch() const
{
    return true;
}

// --- SqlUpdateCommand ---------------------------------------------------------

SqlUpdateCommand::SqlUpdateCommand(const QString& table, const QStringList& fields,
                                   const QList<QVariant>& values, const QString& where,
                                   QObject* parent)
    : SQLCommand(parent)
    , m_table(table)
    , m_fields(fields)
    , m_values(values)
    , m_where(where)
{
}

SqlUpdateCommand::SqlUpdateCommand(const QString& table, const QString& field,
                                   const QVariant& value, const QString& where, QObject* parent)
    : SQLCommand(parent)
    , m_table(table)
    , m_fields{field}
    , m_values{value}
    , m_where(where)
{
}

bool SqlUpdateCommand::execute(QSqlDatabase* db)
{
    if (!hasConnection(db))
        return false;
    return smetaDb(db)->update(m_table, m_fields, m_values, m_where);
}

bool SqlUpdateCommand::joinsBatch() const
{
    return true;
}

// --- SqlGroupCommand ----------------------------------------------------------

SqlGroupCommand::SqlGroupCommand(QObject* parent)
    : SQLCommand(parent)
{
}

SqlGroupCommand::SqlGroupCommand(const QList<SQLCommand*>& commands, QObject* parent)
    : SQLCommand(parent)
    , m_commands(commands)
{
}

SqlGroupCommand::~SqlGroupCommand()
{
    // The group owns what it was given, so a command must not sit in two groups or be deleted
    // elsewhere. Null entries are harmless here and are skipped by the loops.
    qDeleteAll(m_commands);
}

void SqlGroupCommand::addCommand(SQLCommand* command)
{
    m_commands.append(command);
}

// With begin, insert, insert, commit, a failing second insert rolls back the first, skips the
// commit and returns false. Without a begin the rest still runs: if the second of three inserts
// fails, the first and third are kept and the result is false all the same.
bool SqlGroupCommand::execute(QSqlDatabase* db)
{
    // A group of thousands of rows (a folder's copy) prepares each of its
    // insert statements once.
    const SqlStatementReuse reuse(db);
    bool ok = true;
    // True while a transaction or savepoint begun by this group is open; nested tells which of the
    // two it is. A failure outside it must not roll back, as the open work could be another
    // producer's.
    bool ownTransaction = false;
    bool nested = false;
    for (int i = 0; i < m_commands.size(); ++i) {
        SQLCommand* command = m_commands.at(i);
        if (!command)
            continue;
        if (qobject_cast<SqlTransactionCommand*>(command)) {
            if (!beginTransaction(db, command, &nested)) {
                // Running the writes anyway would commit them one by one.
                LOG_ERR << DB_ERR << "SQL group not run: its transaction could not begin";
                return false;
            }
            ownTransaction = true;
            continue;
        }
        // A plain COMMIT or ROLLBACK here would end the outer transaction of the other producer,
        // so the savepoint is released or rolled back in its place and the command itself is not
        // executed.
        if (nested && endsTransaction(command)) {
            const bool done = qobject_cast<SqlCommitCommand*>(command) ? releaseSavepoint(db)
                                                                       : rollBackSavepoint(db);
            nested = false;
            ownTransaction = false;
            ok = ok && done;
            continue;
        }
        const bool done = command->execute(db);
        // A failed commit has already rolled back in SqlCommitCommand::execute(), so the group
        // records the failure without a rollback of its own.
        if (endsTransaction(command)) {
            ownTransaction = false;
            ok = ok && done;
        } else if (!done) {
            ok = false;
            if (ownTransaction) {
                if (nested)
                    rollBackSavepoint(db);
                else
                    db->rollback();
                LOG_ERR << DB_ERR << "SQL group command" << i + 1 << "of" << m_commands.size()
                        << "failed; the group's transaction is rolled back and the rest skipped";
                return false;
            }
        }
    }
    return ok;
}

bool SqlGroupCommand::beginTransaction(QSqlDatabase* db, SQLCommand* command, bool* nested)
{
    *nested = false;
    if (!db)
        return command->execute(db); // logs the missing connection
    // transaction() fails when one is already open on the connection, and the savepoint is then
    // the way in. nested is set once that savepoint exists, so the caller knows how to end what it
    // began.
    if (db->transaction())
        return true;
    *nested = openSavepoint(db);
    return *nested;
}

void SqlGroupCommand::cancel()
{
    // qAsConst keeps the loop from detaching the implicitly shared list.
    for (SQLCommand* command : qAsConst(m_commands)) {
        if (command)
            command->cancel();
    }
}

bool SqlGroupCommand::joinsBatch() const
{
    // One command that does not join keeps the whole group out, while null entries and an empty
    // group do not stand in the way.
    return std::all_of(m_commands.cbegin(), m_commands.cend(),
                       [](const SQLCommand* command) { return !command || command->joinsBatch(); });
}

// --- SqlWorkCommand -----------------------------------------------------------

SqlWorkCommand::SqlWorkCommand(Work work, QObject* parent)
    : SQLCommand(parent)
    , m_work(std::move(work))
{
}

bool SqlWorkCommand::execute(QSqlDatabase* db)
{
    if (!hasTransactionConnection(db))
        return false;
    QSqlQuery begin(*db);
    bool nested = false;
    // IMMEDIATE takes the write lock at the start, so no other connection can write between what
    // the work reads and what it then stores.
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        const QSqlError error = begin.lastError();
        // Busy or locked: another connection kept the write lock past the
        // busy time-out, and a deferred start would only wait for it again.
        if (SqlUtils::isBusy(error) || !openSavepoint(db)) {
            LOG_ERR << DB_ERR << "work not run: its transaction could not begin:" << error.text();
            return false;
        }
        // A producer's transaction is open on the connection.
        nested = true;
    }
    begin.finish();
    // The work has logged a failing statement itself; false without one is a
    // refusal of its own (a row that is not there), no error of the database.
    if (!m_work(db)) {
        // In a savepoint the work's writes alone are undone; the outer transaction stays open with
        // what it had done before.
        if (nested)
            rollBackSavepoint(db);
        else
            db->rollback();
        return false;
    }
    // Success here means the writes have joined the outer transaction; they are stored for good
    // when that one commits.
    if (nested)
        return releaseSavepoint(db);
    if (db->commit())
        return true;
    LOG_ERR << DB_ERR << "commit failed:" << db->lastError().text();
    // A commit that fails can leave the transaction open. The next BEGIN would then be refused,
    // and later work would nest in a transaction nobody ends.
    db->rollback();
    return false;
}

// --- reading commands ----------------------------------------------------------

SqlReadCommand::SqlReadCommand(const QString& sql, const QVariantMap& values, QObject* parent)
    : SQLCommand(parent)
    , m_sql(sql)
    , m_values(values)
{
}

bool SqlReadCommand::selectBound(QSqlDatabase* db, const std::function<void(const QSqlQuery& row)>& take) const
{
    if (!hasConnection(db))
        return false;
    QSqlQuery query(*db);
    // The rows are read once, from first to last, so the query need not keep those already passed.
    // The row given to take is the live query: it must copy what it wants before returning.
    query.setForwardOnly(true);
    if (!query.prepare(m_sql)) {
        LOG_ERR << DB_ERR << "Не удалось подготовить запрос" << m_sql << query.lastError().text();
        return false;
    }
    // The keys come without the colon: the key "id" is bound to ":id" in the statement.
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        query.bindValue(QLatin1Char(':') + it.key(), it.value());
    if (!query.exec()) {
        LOG_ERR << DB_ERR << "Не удалось выполнить запрос" << m_sql << query.lastError().text();
        return false;
    }
    while (query.next())
        take(query);
    return true;
}

bool SqlReadCommand::autoDelete() const
{
    // Another thread may still read the result after the run, so the runner must not delete the
    // command.
    return false;
}

void SqlReadCommand::cancel()
{
    // Ends the read as a failure with no rows, so a thread in waitForResult() wakes instead of
    // waiting for a run that will not come.
    finish(false, [] {});
}

void SqlReadCommand::finish(bool ok, const std::function<void()>& keep)
{
    bool abandoned = false;
    {
        // keep() stores the rows under the same lock as m_done, so whoever sees the read done sees
        // its rows too. m_abandoned is copied here because, once the lock is released, the waiting
        // side may delete the object.
        QMutexLocker locker(&m_mutex);
        keep();
        m_ok = ok;
        m_done = true;
        abandoned = m_abandoned;
        m_doneCondition.wakeAll();
    }
    // Nobody waits for the rows any more, and the SQL command thread never
    // touches a read once it has run it.
    if (abandoned)
        delete this;
}

void SqlReadCommand::waitForResult()
{
    QMutexLocker locker(&m_mutex);
    while (!m_done)
        m_doneCondition.wait(&m_mutex);
}

bool SqlReadCommand::waitForResult(QDeadlineTimer deadline)
{
    QMutexLocker locker(&m_mutex);
    while (!m_done) {
        // The mutex is held again after a time-out, so a result that came at the last moment still
        // counts. On false the read is still pending, and abandon() is the way to let go of it.
        if (!m_doneCondition.wait(&m_mutex, deadline))
            return m_done;
    }
    return true;
}

bool SqlReadCommand::succeeded() const
{
    QMutexLocker locker(&m_mutex);
    // False while the read is still pending as well as after a failure, so it tells the two apart
    // only once the wait has ended.
    return m_done && m_ok;
}

void SqlReadCommand::abandon()
{
    {
        QMutexLocker locker(&m_mutex);
        // The mutex decides who deletes: before the result, finish() will; after it, this call
        // does, once the locker's block has ended and the mutex is free. Either way the caller
        // must not touch the object again.
        if (!m_done) {
            m_abandoned = true;
            return;
        }
    }
    delete this;
}

SqlTableCommand::SqlTableCommand(const QString& sql, QObject* parent)
    : SqlReadCommand(sql, {}, parent)
{
}

SqlTableCommand::SqlTableCommand(const QString& sql, const QVariantMap& values, QObject* parent)
    : SqlReadCommand(sql, values, parent)
{
}

bool SqlTableCommand::execute(QSqlDatabase* db)
{
    QList<QSqlRecord> rows;
    const bool ok = m_values.isEmpty()
                        ? smetaDb(db)->selectRecords(m_sql, &rows)
                        : selectBound(db, [&rows](const QSqlQuery& row) { rows.append(row.record()); });
    // Rows gathered before a failure are dropped, so a failed read shows none. finish() may delete
    // this command, which is why the return uses the local ok and no member.
    finish(ok, [&] { m_records = ok ? rows : QList<QSqlRecord>(); });
    return ok;
}

QList<QSqlRecord> SqlTableCommand::getRecords() const
{
    QMutexLocker locker(&m_mutex);
    return m_records;
}

QString SqlTextRows::value(int row, int column) const
{
    // m_ends holds where each cell ends in the joined text, row after row. Rows ("ab", "") and
    // ("c", "def") give "abcdef" and ends 2, 2, 3, 6; value(1, 1) is cell 3, from 3 to 6, so
    // "def", and value(0, 1) runs from 2 to 2, so it is empty. Row and column must be in range.
    const int at = row * m_columns + column;
    const int start = at > 0 ? m_ends.at(at - 1) : 0;
    return m_text.mid(start, m_ends.at(at) - start);
}

SqlTextRowsCommand::SqlTextRowsCommand(const QString& sql, const QVariantMap& values, QObject* parent)
    : SqlReadCommand(sql, values, parent)
{
}

bool SqlTextRowsCommand::execute(QSqlDatabase* db)
{
    SqlTextRows rows;
    const bool ok = selectBound(db, [&rows](const QSqlQuery& row) {
        // The column count is taken from the first row, so it stays 0 when the query returns none.
        // A NULL adds no text but still gets its end mark, which keeps the cell positions in step.
        if (rows.m_columns == 0)
            rows.m_columns = row.record().count();
        for (int column = 0; column < rows.m_columns; ++column) {
            rows.m_text += row.value(column).toString();
            rows.m_ends.append(rows.m_text.size());
        }
    });
    // The rows are moved, not copied, which is fine as finish() calls keep once and nothing reads
    // the local afterwards.
    finish(ok, [&] { m_rows = ok ? std::move(rows) : SqlTextRows(); });
    return ok;
}

SqlTextRows SqlTextRowsCommand::rows() const
{
    QMutexLocker locker(&m_mutex);
    return m_rows;
}

// --- transaction commands -----------------------------------------------------

SqlCommitCommand::SqlCommitCommand(QObject* parent)
    : SQLCommand(parent)
{
}

bool SqlCommitCommand::execute(QSqlDatabase* db)
{
    if (!hasTransactionConnection(db))
        return false;
    if (db->commit())
        return true;
    LOG_ERR << DB_ERR << "commit failed:" << db->lastError().text();
    // A failed commit leaves the transaction open; the next commit would then
    // take in whatever ran meanwhile. Ending it here keeps the unit whole.
    db->rollback();
    return false;
}

SqlRollbackCommand::SqlRollbackCommand(QObject* parent)
    : SQLCommand(parent)
{
}

bool SqlRollbackCommand::execute(QSqlDatabase* db)
{
    if (!hasTransactionConnection(db))
        return false;
    if (db->rollback())
        return true;
    LOG_ERR << DB_ERR << "rollback failed:" << db->lastError().text();
    return false;
}

SqlTransactionCommand::SqlTransactionCommand(QObject* parent)
    : SQLCommand(parent)
{
}

// Run on its own, this fails when a transaction is already open. Inside a group it is recognised
// by its class, and beginTransaction() opens a savepoint in that case.
bool SqlTransactionCommand::execute(QSqlDatabase* db)
{
    if (!hasTransactionConnection(db))
        return false;
    if (db->transaction())
        return true;
    LOG_ERR << DB_ERR << "cannot begin transaction:" << db->lastError().text();
    return false;
}
