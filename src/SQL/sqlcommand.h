#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QVector>
#include <QWaitCondition>

#include <functional>

class QSqlDatabase;
class QSqlQuery;

// One database write (or one read) packed into an object, so that the thread
// that decides on a change hands it to the SQL command thread and goes on.
// A command knows what to do but not where: the connection is given when it
// runs.
class SQLCommand : public QObject
{
    Q_OBJECT

public:
    // Told once whether a queued command did its work: true when it ran
    // without error and its writes are committed (inside a producer's own
    // queued transaction: when it ran; that transaction's commit says whether
    // the unit was stored); false when it failed, or never ran (refused after
    // stop, dropped because the database never opened). Called on the SQL
    // command thread (on the refusing thread for a refused command); the
    // command may be gone by then, so the callback must not touch it.
    using Completion = std::function<void(bool ok)>;

    explicit SQLCommand(QObject* parent = nullptr);

    // Runs the command on db. False when it failed; every failure has been
    // logged by then, so a caller only decides what the failure means to it
    // (a group rolls its transaction back).
    virtual bool execute(QSqlDatabase* db) = 0;
    // Whether whoever ran the command deletes it afterwards.
    virtual bool autoDelete() const;
    // Called instead of execute when the command will never run (refused
    // after stop, or dropped because the database never opened), so that a
    // producer waiting for it is released.
    virtual void cancel();

    // Whether the SQL command thread may run the command inside a batch, a
    // transaction of the thread's own shared with its neighbours, and run it
    // again on its own when that batch was rolled back. Only for writes that
    // neither begin nor end a transaction and act on nothing but the database;
    // false unless a class says otherwise.
    virtual bool joinsBatch() const;

    // Set by the producer before queuing; a member of a group reports nothing
    // (set it on the group).
    void setCompletion(Completion completion);
    // For whoever runs the command: the completion, which it calls once the
    // outcome is final; empty when none was set.
    Completion takeCompletion();

    // Decides once whether the command may still start. A producer that
    // stops waiting for the outcome has answered "not stored": from then on
    // its claim says no, and the command is dropped unrun; a command that
    // has started is waited for instead. The claim decides both under one
    // lock of the producer's, so a command is never answered as not stored
    // and stored afterwards. Set by the producer before queuing.
    using StartClaim = std::function<bool()>;
    void setStartClaim(StartClaim claim);
    // For whoever runs the command, right before it runs: true when it may
    // (always, without a claim). Asked once; a command run again after a
    // rolled-back batch is not asked again.
    bool claimStart();

private:
    Completion m_completion;
    StartClaim m_startClaim;
};

class SqlExecCommand : public SQLCommand
{
    Q_OBJECT

public:
    explicit SqlExecCommand(const QString& sql, QObject* parent = nullptr);
    SqlExecCommand(const QStringList& sqls, bool stopAtFirstFailure, QObject* parent = nullptr);

    bool execute(QSqlDatabase* db) override;
    // False for a statement that controls transactions or the connection
    // (BEGIN, COMMIT, PRAGMA, VACUUM...): it must not run inside a batch.
    bool joinsBatch() const override;

private:
    QStringList m_statements;
    bool m_stopAtFirstFailure = false;
};

class SqlInsertCommand : public SQLCommand
{
    Q_OBJECT

public:
    SqlInsertCommand(const QString& table, const QStringList& fields, const QList<QVariant>& values,
                     QObject* parent = nullptr);
    SqlInsertCommand(const QString& table, const QHash<QString, QVariant>& values,
                     QObject* parent = nullptr);

    bool execute(QSqlDatabase* db) override;
    bool joinsBatch() const override;

private:
    QString m_table;
    QStringList m_fields;
    QList<QVariant> m_values;
    QHash<QString, QVariant> m_hash;
};

class SqlReplaceCommand : public SQLCommand
{
    Q_OBJECT

public:
    SqlReplaceCommand(const QString& table, const QStringList& fields, const QList<QVariant>& values,
                      QObject* parent = nullptr);
    SqlReplaceCommand(const QString& table, const QSqlRecord& record, QObject* parent = nullptr);

    bool execute(QSqlDatabase* db) override;
    bool joinsBatch() const override;

private:
    QString m_table;
    QStringList m_fields;
    QList<QVariant> m_values;
};

class SqlUpdateCommand : public SQLCommand
{
    Q_OBJECT

public:
    SqlUpdateCommand(const QString& table, const QStringList& fields, const QList<QVariant>& values,
                     const QString& where, QObject* parent = nullptr);
    SqlUpdateCommand(const QString& table, const QString& field, const QVariant& value,
                     const QString& where, QObject* parent = nullptr);

    bool execute(QSqlDatabase* db) override;
    bool joinsBatch() const override;

private:
    QString m_table;
    QStringList m_fields;
    QList<QVariant> m_values;
    QString m_where;
};

// Several commands run as one, in the order added, on one connection. The
// group owns its members and deletes them with itself.
//
// A group that opens a transaction (a SqlTransactionCommand member) is one
// unit: the first member that fails inside it rolls the transaction back and
// the rest of the group does not run, so half a change is never committed.
// When a transaction is already open on the connection the group's unit is a
// savepoint inside it, which the group's commit releases without committing.
// Outside a transaction of its own every member runs whatever the others do.
class SqlGroupCommand : public SQLCommand
{
    Q_OBJECT

public:
    explicit SqlGroupCommand(QObject* parent = nullptr);
    explicit SqlGroupCommand(const QList<SQLCommand*>& commands, QObject* parent = nullptr);
    ~SqlGroupCommand() override;

    // The group owns the command from now on. Not for a SqlReadCommand: its
    // producer could not read its rows once the group has deleted it.
    void addCommand(SQLCommand* command);

    bool execute(QSqlDatabase* db) override;
    void cancel() override;
    // True when every member joins a batch: a group with a transaction of its
    // own is a unit of its own.
    bool joinsBatch() const override;

private:
    // Begins the group's transaction, or a savepoint (nested set) when one is
    // already open on db.
    static bool beginTransaction(QSqlDatabase* db, SQLCommand* command, bool* nested);

    QList<SQLCommand*> m_commands;
};

// A producer's own read-modify-write, given the SQL command thread's
// connection: what it reads no other write can change before its writes
// land, and it is stored whole or not at all. It never joins a batch: the
// work runs in a transaction of its own that holds the write lock from its
// first read (a savepoint inside a producer's open transaction), and work
// returning false rolls back everything it wrote; the work logs its own
// failures, as a refusal of its own is no error. The work runs on the SQL
// command thread: it touches no cache and nothing of a producer that may be
// gone; what the producer needs back it leaves in data shared with it.
class SqlWorkCommand : public SQLCommand
{
    Q_OBJECT

public:
    using Work = std::function<bool(QSqlDatabase* db)>;

    explicit SqlWorkCommand(Work work, QObject* parent = nullptr);

    bool execute(QSqlDatabase* db) override;

private:
    Work m_work;
};

// What the reading commands share, for a thread without a connection of its
// own: queue one, waitForResult, take its rows, then delete it (the SQL
// command thread does not). A producer whose wait has a deadline gives it up
// with abandon() instead of deleting it.
class SqlReadCommand : public SQLCommand
{
    Q_OBJECT

public:
    bool autoDelete() const override;
    // Marks the read done without rows, releasing a waiting producer.
    void cancel() override;

    // Blocks until the command has run or been cancelled.
    void waitForResult();
    // The same until deadline at most; false when the deadline came first.
    bool waitForResult(QDeadlineTimer deadline);
    // Whether the read ran without error.
    bool succeeded() const;

    // The producer lets go of the command (no parent, never deleted by it):
    // deleted now when it is done, else by the SQL command thread once it
    // has run or been cancelled.
    void abandon();

protected:
    // values are bound to the named parameters (":name") of sql.
    SqlReadCommand(const QString& sql, const QVariantMap& values, QObject* parent);

    // Runs the statement with its values bound and hands take each row.
    bool selectBound(QSqlDatabase* db, const std::function<void(const QSqlQuery& row)>& take) const;
    // Ends the read: keep, run under the lock that the producer reads the
    // rows under, stores them (or drops them when the read failed).
    void finish(bool ok, const std::function<void()>& keep);

    const QString m_sql;
    const QVariantMap m_values;
    // Guards the rows a subclass keeps, beside the state below.
    mutable QMutex m_mutex;

private:
    QWaitCondition m_doneCondition;
    bool m_done = false;
    bool m_ok = false;
    bool m_abandoned = false;
};

// The reading command of records: one QSqlRecord a row, its fields found by
// name.
class SqlTableCommand : public SqlReadCommand
{
    Q_OBJECT

public:
    explicit SqlTableCommand(const QString& sql, QObject* parent = nullptr);
    SqlTableCommand(const QString& sql, const QVariantMap& values, QObject* parent = nullptr);

    bool execute(QSqlDatabase* db) override;

    // The rows read; empty before the command ran and when the read failed.
    QList<QSqlRecord> getRecords() const;

private:
    QList<QSqlRecord> m_records;
};

// Rows read as text, every value of a read in one string: what passes from
// the SQL command thread to its reader is a few blocks however many rows.
// Records are several blocks a value, made on the SQL command thread and
// freed on the reader's, and every such free takes the lock of the SQL
// command thread's heap: under many readers that thread spends most of its
// time waiting for it.
class SqlTextRows
{
public:
    int count() const { return m_columns > 0 ? m_ends.size() / m_columns : 0; }
    // A value as QVariant::toString gives it; a null one is empty.
    QString value(int row, int column) const;

private:
    friend class SqlTextRowsCommand;

    int m_columns = 0;
    QString m_text;
    // Where each value ends in m_text, row by row.
    QVector<int> m_ends;
};

// The reading command of text rows (SqlTextRows), for readers that take
// values by their column's place.
class SqlTextRowsCommand : public SqlReadCommand
{
    Q_OBJECT

public:
    SqlTextRowsCommand(const QString& sql, const QVariantMap& values, QObject* parent = nullptr);

    bool execute(QSqlDatabase* db) override;

    // The rows read; none before the command ran and when the read failed.
    SqlTextRows rows() const;

private:
    SqlTextRows m_rows;
};

class SqlCommitCommand : public SQLCommand
{
    Q_OBJECT

public:
    explicit SqlCommitCommand(QObject* parent = nullptr);

    bool execute(QSqlDatabase* db) override;
};

class SqlRollbackCommand : public SQLCommand
{
    Q_OBJECT

public:
    explicit SqlRollbackCommand(QObject* parent = nullptr);

    bool execute(QSqlDatabase* db) override;
};

class SqlTransactionCommand : public SQLCommand
{
    Q_OBJECT

public:
    explicit SqlTransactionCommand(QObject* parent = nullptr);

    bool execute(QSqlDatabase* db) override;
};
