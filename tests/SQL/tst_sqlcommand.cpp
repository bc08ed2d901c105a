/*
 * Runs each kind of SQL command directly on a scratch SQLite file, without the command queue, and
 * checks its return value, the rows it leaves and the error lines it logs. init() gives every test
 * and data row a new file holding an empty table t, and cleanup() takes it down again. Writes are
 * checked by reading the table back; groups and work units also by whether the connection is left
 * without an open transaction. The read command is tried across threads as well, since its
 * producer waits for a result that another thread delivers.
 */
#include <QElapsedTimer>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlField>
#include <QSqlRecord>
#include <QThread>
#include <QtTest>

#include <memory>

#include "SQL/sqlcommand.h"
#include "Utils/Sql/sqlmgr.h"
#include "logcapture.h"
#include "sqltestdb.h"
#include "testprogramdir.h"

namespace {

// Leaves id to SQLite, so in a new table repeated runs give the rows 1, 2, 3 in order.
const QString kInsertX = QStringLiteral("INSERT INTO t (a) VALUES ('x')");
const QString kBroken = QStringLiteral("INSERT INTO missing_table VALUES (1)");

// Records its name when run and reports the result it was given.
class RecordingCommand : public SQLCommand
{
public:
    // The log is borrowed and written by execute() alone, so a null log will do for a command that
    // is never run.
    RecordingCommand(QStringList* log, const QString& name, bool result = true)
        : m_log(log)
        , m_name(name)
        , m_result(result)
    {
    }
    bool execute(QSqlDatabase* db) override
    {
        // A missing connection shows up in the recorded name, so comparing plain names also proves
        // that the group passed its connection on.
        m_log->append(m_name + (db ? QString() : QStringLiteral("(no db)")));
        return m_result;
    }

private:
    QStringList* m_log;
    QString m_name;
    bool m_result;
};

// Whether a connection of its own, which does not wait, may begin a write.
bool anotherMayWrite(const QString& path)
{
    const QString name = QStringLiteral("another writer");
    bool began = false;
    {
        // The connection and its query live in this inner block because removeDatabase() needs
        // every object using the connection to be gone first.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        other.setDatabaseName(path);
        // Set before open(), where it takes effect. Without a time-out the attempt fails
        // immediately instead of waiting for the lock, which the caller itself may be holding.
        other.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        if (other.open()) {
            QSqlQuery begin(other);
            began = begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
            if (began)
                begin.exec(QStringLiteral("ROLLBACK"));
        }
        other.close();
    }
    QSqlDatabase::removeDatabase(name);
    return began;
}

} // namespace

class TestSqlCommand : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void execRunsItsStatements_data();
    void execRunsItsStatements();
    void insertRunsOnlyWithValues_data();
    void insertRunsOnlyWithValues();
    void replaceTakesRecordFieldsInOrder();
    void updateOneFieldPassesWhereUnchanged_data();
    void updateOneFieldPassesWhereUnchanged();

    void emptyGroupRunsNothing();
    void groupRunsMembersInOrderOnOneConnection();
    void groupDeletesEveryMemberOnce();
    void groupWithoutTransactionRunsAllMembers();
    void groupTransactionRollsBackOnFirstFailure();
    void groupTransactionCommitsWhenAllSucceed();
    void groupNestsInAnOpenTransaction_data();
    void groupNestsInAnOpenTransaction();

    void workRunsAsOneUnitHoldingTheWriteLock_data();
    void workRunsAsOneUnitHoldingTheWriteLock();

    void autoDeleteOnlyFalseForTableCommand_data();
    void autoDeleteOnlyFalseForTableCommand();
    void onlyPlainWritesJoinBatches_data();
    void onlyPlainWritesJoinBatches();

    void tableCommandReadsRows();
    void tableCommandFailedReadGivesNoRowsAndIsDone();
    void waitForResultReturnsAtOnceWhenDone();
    void waitForResultReturnsWhenRunLater();
    void cancelledTableCommandReleasesWaiter();
    void tableCommandBindsItsValues_data();
    void tableCommandBindsItsValues();
    void timedWaitEndsAtTheDeadline();
    void abandonedCommandEndsWhenRun();

    void nullConnectionLogsOneLineAndChangesNothing_data();
    void nullConnectionLogsOneLineAndChangesNothing();
    void failedTransactionControlIsLoggedAndReported_data();
    void failedTransactionControlIsLoggedAndReported();

private:
    std::unique_ptr<TestProgramDir> m_dir;
    // Owns the connection behind m_db, so the two are made and dropped together.
    SqlMgr* m_connections = nullptr;
    QSqlDatabase* m_db = nullptr;
};

void TestSqlCommand::init()
{
    m_dir.reset(new TestProgramDir);
    m_connections = new SqlMgr;
    m_db = m_connections->openDb(m_dir->filePath(QStringLiteral("commands.db")), true);
    QVERIFY(m_db);
    QVERIFY(SqlTestDb::run(m_db, SqlTestDb::tableDefinition()));
}

void TestSqlCommand::cleanup()
{
    // The connections go before the directory with their file; m_db belonged to the manager and
    // must not be used past this point.
    delete m_connections;
    m_connections = nullptr;
    m_db = nullptr;
    m_dir.reset();
}

void TestSqlCommand::execRunsItsStatements_data()
{
    // The column "fromOneText" chooses the constructor that takes a single string; such a row
    // needs at least one statement, as the test passes on the first.
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<bool>("fromOneText");
    QTest::addColumn<bool>("stopAtFirstFailure");
    QTest::addColumn<bool>("expectedOk");
    QTest::addColumn<int>("expectedRows");
    QTest::addColumn<bool>("expectErrors");

    QTest::newRow("one text") << QStringList{kInsertX} << true << false << true << 1 << false;
    QTest::newRow("list of one") << QStringList{kInsertX} << false << false << true << 1 << false;
    QTest::newRow("empty list") << QStringList{} << false << false << true << 0 << false;
    // The first and third statements each store a row, giving 2, but one failure is enough to make
    // the whole result false.
    QTest::newRow("failing text in the middle runs the later ones")
        << QStringList{kInsertX, kBroken, kInsertX} << false << false << false << 2 << true;
    // The same three statements leave 1 row here: the third is never reached. The first row stays,
    // as stopping is not rolling back.
    QTest::newRow("stop at first failure")
        << QStringList{kInsertX, kBroken, kInsertX} << false << true << false << 1 << true;
    QTest::newRow("one failing text") << QStringList{kBroken} << true << false << false << 0 << true;
}

void TestSqlCommand::execRunsItsStatements()
{
    QFETCH(QStringList, statements);
    QFETCH(bool, fromOneText);
    QFETCH(bool, stopAtFirstFailure);
    QFETCH(bool, expectedOk);
    QFETCH(int, expectedRows);
    QFETCH(bool, expectErrors);

    LogCapture log;
    std::unique_ptr<SqlExecCommand> command(
        fromOneText ? new SqlExecCommand(statements.first())
                    : new SqlExecCommand(statements, stopAtFirstFailure));
    QCOMPARE(command->execute(m_db), expectedOk);
    QCOMPARE(SqlTestDb::count(m_db, "t"), expectedRows);
    // An error line is demanded of the failing rows and forbidden for the others, so a failure
    // cannot pass silently.
    QCOMPARE(!log.errors().isEmpty(), expectErrors);
}

// An insert with no fields or no values counts as done: execute() returns true, stores no row and
// logs nothing. The "no fields" row has one value and the "no values" row one field, so either
// list being empty is enough.
void TestSqlCommand::insertRunsOnlyWithValues_data()
{
    QTest::addColumn<bool>("fromHash");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<int>("expectedRows");

    QTest::newRow("hash") << true << QStringList{"a", "b"} << QVariantList{"h", 7} << 1;
    QTest::newRow("empty hash") << true << QStringList{} << QVariantList{} << 0;
    QTest::newRow("lists") << false << QStringList{"a", "b"} << QVariantList{"l", 8} << 1;
    QTest::newRow("no fields") << false << QStringList{} << QVariantList{"l"} << 0;
    QTest::newRow("no values") << false << QStringList{"a"} << QVariantList{} << 0;
}

void TestSqlCommand::insertRunsOnlyWithValues()
{
    QFETCH(bool, fromHash);
    QFETCH(QStringList, fields);
    QFETCH(QVariantList, values);
    QFETCH(int, expectedRows);

    LogCapture log;
    std::unique_ptr<SqlInsertCommand> command;
    if (fromHash) {
        // A hash has no fixed order, so the columns may come out in any order in the statement;
        // what must hold is that each value stays with its own field name, which the reads of a
        // and b below check.
        QHash<QString, QVariant> hash;
        for (int i = 0; i < fields.size(); ++i)
            hash.insert(fields.at(i), values.at(i));
        command.reset(new SqlInsertCommand("t", hash));
    } else {
        command.reset(new SqlInsertCommand("t", fields, values));
    }
    QVERIFY(command->execute(m_db));
    QCOMPARE(SqlTestDb::count(m_db, "t"), expectedRows);
    // Only the rows that store something have two values to look at; reading values.at(0) in the
    // empty ones would be out of range.
    if (expectedRows == 1) {
        QCOMPARE(SqlTestDb::column(m_db, "t", "a"), QStringList{values.at(0).toString()});
        QCOMPARE(SqlTestDb::column(m_db, "t", "b"), QStringList{values.at(1).toString()});
    }
    QVERIFY(log.errors().isEmpty());
}

// The record lists b, id, a while the table has id, a, b. If the values were matched by table
// position, 42 would become the id and a second row would appear. With the names respected, id 5
// meets the existing row, which is replaced, so the count stays 1.
void TestSqlCommand::replaceTakesRecordFieldsInOrder()
{
    QVERIFY(SqlTestDb::run(m_db, "INSERT INTO t (id, a, b) VALUES (5, 'old', 1)"));
    QSqlRecord record;
    record.append(QSqlField("b", QVariant::Int));
    record.append(QSqlField("id", QVariant::Int));
    record.append(QSqlField("a", QVariant::String));
    record.setValue("b", 42);
    record.setValue("id", 5);
    record.setValue("a", "new");

    SqlReplaceCommand command("t", record);
    QVERIFY(command.execute(m_db));
    QCOMPARE(SqlTestDb::count(m_db, "t"), 1);
    QCOMPARE(SqlTestDb::column(m_db, "t", "a"), QStringList{"new"});
    QCOMPARE(SqlTestDb::column(m_db, "t", "b"), QStringList{"42"});
}

// The three rows have the ids 1, 2 and 3, all with "x". So "id=2" changes the middle one, "id<>2"
// the outer two, and an empty condition sets no limit.
void TestSqlCommand::updateOneFieldPassesWhereUnchanged_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("one row") << "id=2" << QStringList{"x", "y", "x"};
    QTest::newRow("several rows") << "id<>2" << QStringList{"y", "x", "y"};
    QTest::newRow("empty where reaches every row") << QString() << QStringList{"y", "y", "y"};
}

void TestSqlCommand::updateOneFieldPassesWhereUnchanged()
{
    QFETCH(QString, where);
    QFETCH(QStringList, expected);

    for (int i = 0; i < 3; ++i)
        QVERIFY(SqlTestDb::run(m_db, kInsertX));
    SqlUpdateCommand command("t", "a", "y", where);
    QVERIFY(command.execute(m_db));
    QCOMPARE(SqlTestDb::column(m_db, "t", "a"), expected);
}

// A group without members succeeds, so a caller may run one it never filled.
void TestSqlCommand::emptyGroupRunsNothing()
{
    LogCapture log;
    SqlGroupCommand group;
    QVERIFY(group.execute(m_db));
    QCOMPARE(SqlTestDb::count(m_db, "t"), 0);
    QVERIFY(log.errors().isEmpty());
}

void TestSqlCommand::groupRunsMembersInOrderOnOneConnection()
{
    QStringList ran;
    // Members given to the constructor come before those added later. The insert among the
    // recorders shows that a real write takes its place in the same sequence.
    SqlGroupCommand group({new RecordingCommand(&ran, "1"), new RecordingCommand(&ran, "2")});
    group.addCommand(new RecordingCommand(&ran, "3"));
    group.addCommand(new SqlInsertCommand("t", QStringList{"a"}, QVariantList{"g"}));
    group.addCommand(new RecordingCommand(&ran, "4"));
    QVERIFY(group.execute(m_db));
    QCOMPARE(ran, (QStringList{"1", "2", "3", "4"}));
    QCOMPARE(SqlTestDb::column(m_db, "t", "a"), QStringList{"g"});
}

void TestSqlCommand::groupDeletesEveryMemberOnce()
{
    QStringList ran;
    auto* group = new SqlGroupCommand;
    // QPointer turns null when its object is destroyed, which makes the deletion visible without
    // touching freed memory.
    QPointer<SQLCommand> write = new RecordingCommand(&ran, "w");
    // A read command reports autoDelete() as false, yet as a member it belongs to the group and
    // goes with it. Nobody may keep using it for its result once the group is deleted.
    QPointer<SQLCommand> read = new SqlTableCommand("SELECT * FROM t");
    group->addCommand(write);
    group->addCommand(read);
    delete group;
    QVERIFY(write.isNull());
    QVERIFY(read.isNull());
    QVERIFY(ran.isEmpty());
}

// Without a transaction member the group is no unit: both good inserts stay, the one after the
// failure included, while the result is still false.
void TestSqlCommand::groupWithoutTransactionRunsAllMembers()
{
    LogCapture log;
    SqlGroupCommand group;
    group.addCommand(new SqlExecCommand(kInsertX));
    group.addCommand(new SqlExecCommand(kBroken));
    group.addCommand(new SqlExecCommand(kInsertX));
    QVERIFY(!group.execute(m_db));
    QCOMPARE(SqlTestDb::count(m_db, "t"), 2);
}

// With a transaction at its head, the first failure ends the group: the "x" already inserted is
// undone, and neither the recorder nor the commit behind it runs.
void TestSqlCommand::groupTransactionRollsBackOnFirstFailure()
{
    LogCapture log;
    QStringList ran;
    SqlGroupCommand group;
    group.addCommand(new SqlTransactionCommand);
    group.addCommand(new SqlExecCommand(kInsertX));
    group.addCommand(new SqlExecCommand(kBroken));
    group.addCommand(new RecordingCommand(&ran, "after failure"));
    group.addCommand(new SqlCommitCommand);

    QVERIFY(!group.execute(m_db));
    QCOMPARE(SqlTestDb::count(m_db, "t"), 0);
    QVERIFY(ran.isEmpty());
    QCOMPARE(log.errorCount("rolled back"), 1);
    // The connection is left without an open transaction.
    QVERIFY(m_db->transaction());
    // Ends the transaction that the line above opened only as a probe.
    QVERIFY(m_db->rollback());
}

void TestSqlCommand::groupTransactionCommitsWhenAllSucceed()
{
    SqlGroupCommand group;
    group.addCommand(new SqlTransactionCommand);
    group.addCommand(new SqlExecCommand(kInsertX));
    group.addCommand(new SqlInsertCommand("t", QStringList{"a"}, QVariantList{"y"}));
    group.addCommand(new SqlCommitCommand);
    QVERIFY(group.execute(m_db));
    QCOMPARE(SqlTestDb::column(m_db, "t", "a"), (QStringList{"x", "y"}));
    // SQLite does not begin a transaction inside another, so this succeeds only if the group's
    // commit really closed its own.
    QVERIFY(m_db->transaction());
    QVERIFY(m_db->rollback());
}

// The row "outer" belongs to the surrounding transaction and survives in each case. The group's
// own "x" and "y" stay together or go together: a failure and a rollback as last member both leave
// just "outer", but only the failure makes the result false.
void TestSqlCommand::groupNestsInAnOpenTransaction_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("lastMember");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("commits") << QString("INSERT INTO t (a) VALUES ('y')") << "commit" << true
                             << QStringList{"outer", "x", "y"};
    QTest::newRow("fails") << kBroken << "commit" << false << QStringList{"outer"};
    QTest::newRow("rolls back") << QString("INSERT INTO t (a) VALUES ('y')") << "rollback" << true
                                << QStringList{"outer"};
}

void TestSqlCommand::groupNestsInAnOpenTransaction()
{
    QFETCH(QString, second);
    QFETCH(QString, lastMember);
    QFETCH(bool, result);
    QFETCH(QStringList, rows);

    LogCapture log;
    // Another producer's transaction is open on the connection: the group's
    // writes are not dropped, stay one unit, and its commit does not commit
    // the other producer's work.
    QVERIFY(m_db->transaction());
    QVERIFY(SqlTestDb::run(m_db, "INSERT INTO t (a) VALUES ('outer')"));
    SqlGroupCommand group;
    group.addCommand(new SqlTransactionCommand);
    group.addCommand(new SqlExecCommand(kInsertX));
    group.addCommand(new SqlExecCommand(second));
    if (lastMember == "commit")
        group.addCommand(new SqlCommitCommand);
    else
        group.addCommand(new SqlRollbackCommand);
    QCOMPARE(group.execute(m_db), result);

    SqlMgr other;
    QSqlDatabase* reader = other.openDb(m_db->databaseName(), false);
    QVERIFY(reader);
    // A second connection sees committed rows only. Reading 0 means that even the group that ended
    // with a commit has published nothing; a read that failed would give -1 instead.
    QCOMPARE(SqlTestDb::count(reader, "t"), 0);
    // Succeeds only if the outer transaction is still open after the group, whichever way the
    // group ended.
    QVERIFY(m_db->commit());
    QCOMPARE(SqlTestDb::column(m_db, "t", "a"), rows);
}

// The result of the work function decides: true keeps both of its rows, false undoes them. Within
// a producer's transaction a refusal undoes the work's rows only, so "outer" remains.
void TestSqlCommand::workRunsAsOneUnitHoldingTheWriteLock_data()
{
    QTest::addColumn<bool>("inOpenTransaction");
    QTest::addColumn<bool>("workSucceeds");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("stored") << false << true << QStringList{"x", "y"};
    QTest::newRow("refused") << false << false << QStringList{};
    QTest::newRow("inside a producer's transaction, stored") << true << true << QStringList{"outer", "x", "y"};
    QTest::newRow("inside a producer's transaction, refused") << true << false << QStringList{"outer"};
}

void TestSqlCommand::workRunsAsOneUnitHoldingTheWriteLock()
{
    QFETCH(bool, inOpenTransaction);
    QFETCH(bool, workSucceeds);
    QFETCH(QStringList, rows);

    LogCapture log;
    if (inOpenTransaction) {
        QVERIFY(m_db->transaction());
        QVERIFY(SqlTestDb::run(m_db, "INSERT INTO t (a) VALUES ('outer')"));
    }
    const QString path = m_db->databaseName();
    // Starts as false, so the check further down also fails if the work was never called.
    bool othersLockedOut = false;
    // Captures locals by reference, which is fine here because execute() runs the function before
    // it returns.
    SqlWorkCommand work([&](QSqlDatabase* db) {
        // Before its first statement: what it reads nobody else changes.
        othersLockedOut = !anotherMayWrite(path);
        // workSucceeds is looked at last, so in the refused rows both inserts have already
        // succeeded and there is something to undo.
        return SqlTestDb::run(db, kInsertX) && SqlTestDb::run(db, "INSERT INTO t (a) VALUES ('y')") && workSucceeds;
    });
    // The work is its own transaction and must not be put into a batch with other commands.
    QVERIFY(!work.joinsBatch());
    QCOMPARE(work.execute(m_db), workSucceeds);
    // Most telling in the rows without an outer transaction: in the others the insert of "outer"
    // has already taken the write lock.
    QVERIFY(othersLockedOut);
    // In those rows the work leaves the producer's transaction open, and its rows become permanent
    // only with this commit.
    if (inOpenTransaction)
        QVERIFY(m_db->commit());
    QCOMPARE(SqlTestDb::column(m_db, "t", "a"), rows);
    // No transaction is left open on the connection.
    QVERIFY(m_db->transaction());
    QVERIFY(m_db->rollback());
}

void TestSqlCommand::autoDeleteOnlyFalseForTableCommand_data()
{
    // Shared pointers, because the test table copies its values and a command cannot be copied;
    // each command is freed when its last pointer goes.
    QTest::addColumn<QSharedPointer<SQLCommand>>("command");
    QTest::addColumn<bool>("expected");

    QTest::newRow("exec") << QSharedPointer<SQLCommand>(new SqlExecCommand("SELECT 1")) << true;
    QTest::newRow("insert") << QSharedPointer<SQLCommand>(new SqlInsertCommand("t", {}, {})) << true;
    QTest::newRow("replace") << QSharedPointer<SQLCommand>(new SqlReplaceCommand("t", {}, {}))
                             << true;
    QTest::newRow("update") << QSharedPointer<SQLCommand>(new SqlUpdateCommand("t", "a", 1, ""))
                            << true;
    QTest::newRow("group") << QSharedPointer<SQLCommand>(new SqlGroupCommand) << true;
    QTest::newRow("commit") << QSharedPointer<SQLCommand>(new SqlCommitCommand) << true;
    QTest::newRow("rollback") << QSharedPointer<SQLCommand>(new SqlRollbackCommand) << true;
    QTest::newRow("transaction") << QSharedPointer<SQLCommand>(new SqlTransactionCommand) << true;
    // The producer still reads the records after the run, so whoever runs the command must not
    // delete it.
    QTest::newRow("table") << QSharedPointer<SQLCommand>(new SqlTableCommand("SELECT 1")) << false;
}

void TestSqlCommand::autoDeleteOnlyFalseForTableCommand()
{
    QFETCH(QSharedPointer<SQLCommand>, command);
    QFETCH(bool, expected);
    QCOMPARE(command->autoDelete(), expected);
}

// A command may share a batch only if each statement in it is a plain write. Statements that
// begin, end or nest a transaction would interfere with one around them, and SQLite refuses VACUUM
// inside a transaction.
void TestSqlCommand::onlyPlainWritesJoinBatches_data()
{
    QTest::addColumn<QSharedPointer<SQLCommand>>("command");
    QTest::addColumn<bool>("joins");

    // The group takes over the raw members, so deleting the shared group frees them too.
    auto group = [](QList<SQLCommand*> members) { return QSharedPointer<SQLCommand>(new SqlGroupCommand(members)); };
    auto exec = [](const QStringList& sqls) { return QSharedPointer<SQLCommand>(new SqlExecCommand(sqls, false)); };

    QTest::newRow("insert") << QSharedPointer<SQLCommand>(new SqlInsertCommand("t", {}, {})) << true;
    QTest::newRow("replace") << QSharedPointer<SQLCommand>(new SqlReplaceCommand("t", {}, {})) << true;
    QTest::newRow("update") << QSharedPointer<SQLCommand>(new SqlUpdateCommand("t", "a", 1, "")) << true;
    QTest::newRow("exec write") << exec({kInsertX, "DELETE FROM t"}) << true;
    // Written with leading blanks and in small letters: the check has to see through both to find
    // the keyword.
    QTest::newRow("exec pragma") << exec({"  pragma max_page_count = 5"}) << false;
    // One such statement rules out the whole list, even with a plain write in front of it.
    QTest::newRow("exec vacuum among writes") << exec({kInsertX, "VACUUM"}) << false;
    QTest::newRow("exec begin") << exec({"BEGIN TRANSACTION"}) << false;
    QTest::newRow("exec end") << exec({"END"}) << false;
    QTest::newRow("exec savepoint") << exec({"SAVEPOINT s"}) << false;
    QTest::newRow("exec attach") << exec({"ATTACH 'x' AS x"}) << false;
    // A null member is skipped and does not stop the group from joining.
    QTest::newRow("group of writes") << group({new SqlExecCommand(kInsertX), nullptr}) << true;
    QTest::newRow("empty group") << group({}) << true;
    QTest::newRow("group with its transaction")
        << group({new SqlTransactionCommand, new SqlExecCommand(kInsertX), new SqlCommitCommand}) << false;
    // The outer group holds no transaction command directly, so the answer has to come from asking
    // its members in turn.
    QTest::newRow("group holding such a group")
        << group({new SqlGroupCommand({new SqlTransactionCommand, new SqlCommitCommand})}) << false;
    QTest::newRow("commit") << QSharedPointer<SQLCommand>(new SqlCommitCommand) << false;
    QTest::newRow("rollback") << QSharedPointer<SQLCommand>(new SqlRollbackCommand) << false;
    QTest::newRow("transaction") << QSharedPointer<SQLCommand>(new SqlTransactionCommand) << false;
    QTest::newRow("read") << QSharedPointer<SQLCommand>(new SqlTableCommand("SELECT 1")) << false;
    // A kind of command that says nothing about batches stays out of them, which is what a new
    // subclass gets by default. Its null log is never used, as the test does not run it.
    QTest::newRow("other command") << QSharedPointer<SQLCommand>(new RecordingCommand(nullptr, "x")) << false;
}

void TestSqlCommand::onlyPlainWritesJoinBatches()
{
    QFETCH(QSharedPointer<SQLCommand>, command);
    QFETCH(bool, joins);
    QCOMPARE(command->joinsBatch(), joins);
}

void TestSqlCommand::tableCommandReadsRows()
{
    QVERIFY(SqlTestDb::run(m_db, "INSERT INTO t (a, b) VALUES ('p', 1), ('q', 2)"));
    SqlTableCommand command("SELECT a, b FROM t ORDER BY b");
    // Before the run there are simply no records; asking early neither waits nor fails.
    QVERIFY(command.getRecords().isEmpty());
    QVERIFY(command.execute(m_db));
    command.waitForResult();
    const QList<QSqlRecord> rows = command.getRecords();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).value("a").toString(), QString("p"));
    QCOMPARE(rows.at(1).value("b").toInt(), 2);
}

void TestSqlCommand::tableCommandFailedReadGivesNoRowsAndIsDone()
{
    LogCapture log;
    SqlTableCommand command("SELECT * FROM missing_table");
    QVERIFY(!command.execute(m_db));
    // A failed read must count as finished too. This wait has no deadline, so otherwise the
    // producer would hang on a result that never comes.
    command.waitForResult();
    QVERIFY(command.getRecords().isEmpty());
    QVERIFY(!log.errors().isEmpty());
}

void TestSqlCommand::waitForResultReturnsAtOnceWhenDone()
{
    SqlTableCommand command("SELECT 1");
    // Run first on this thread, so the wait below meets a result that is already there.
    QVERIFY(command.execute(m_db));
    QElapsedTimer timer;
    timer.start();
    command.waitForResult();
    // A wait for a result already there would not end, or end with a time-out
    // of its own; a busy machine may keep the thread from running for moments.
    QVERIFY2(timer.elapsed() < 1000, QByteArray::number(timer.elapsed()));
    QCOMPARE(command.getRecords().size(), 1);
}

void TestSqlCommand::waitForResultReturnsWhenRunLater()
{
    // The read runs on another thread with a connection of its own, as the
    // SQL command thread would run it.
    const QString path = m_dir->filePath(QStringLiteral("commands.db"));
    QVERIFY(SqlTestDb::run(m_db, kInsertX));
    SqlTableCommand command("SELECT a FROM t");
    // Started by the runner right before it executes the read, so neither its initial sleep nor
    // the opening of its connection counts as waiting time.
    QElapsedTimer sinceRun;
    QMutex timerMutex;
    std::unique_ptr<QThread> runner(QThread::create([&] {
        // Gives the test thread time to be inside waitForResult() before the result arrives.
        QThread::msleep(150);
        // Made on the runner's own thread, because a Qt SQL connection may be used only from the
        // thread that created it.
        SqlMgr connections;
        QSqlDatabase* db = connections.openDb(path, false);
        {
            // Guards the timer, which one thread starts and the other reads. The block releases
            // the lock before the read runs.
            QMutexLocker locker(&timerMutex);
            sinceRun.start();
        }
        command.execute(db);
    }));
    runner->start();
    command.waitForResult();
    qint64 waited = 0;
    {
        QMutexLocker locker(&timerMutex);
        waited = sinceRun.elapsed();
    }
    // A waiter left unwoken would wait for good, or until a time-out of its
    // own; a busy machine may keep it from running for moments.
    QVERIFY2(waited < 1000, qPrintable(QString::number(waited)));
    QCOMPARE(command.getRecords().size(), 1);
    // The thread has to be over before its QThread object, and the command it uses, are destroyed.
    QVERIFY(runner->wait(5000));
}

// cancel() finishes the command without a run: a producer waiting with no deadline is let go and
// finds no records. The short sleep makes it likely that it is already waiting by then.
void TestSqlCommand::cancelledTableCommandReleasesWaiter()
{
    SqlTableCommand command("SELECT 1");
    std::unique_ptr<QThread> canceller(QThread::create([&] {
        QThread::msleep(50);
        command.cancel();
    }));
    canceller->start();
    command.waitForResult();
    QVERIFY(command.getRecords().isEmpty());
    QVERIFY(canceller->wait(5000));
}

void TestSqlCommand::tableCommandBindsItsValues_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("ok");
    QTest::newRow("a match") << "p%" << 1 << true;
    // As a bound value this is only a pattern that matches neither row, hence 0. Pasted between
    // quotes into the statement it would close the text early, and its OR would let both rows
    // through.
    QTest::newRow("a quote is a value") << "' OR '1'='1" << 0 << true;
}

void TestSqlCommand::tableCommandBindsItsValues()
{
    QFETCH(QString, pattern);
    QFETCH(int, rows);
    QFETCH(bool, ok);
    QVERIFY(SqlTestDb::run(m_db, "INSERT INTO t (a, b) VALUES ('pq', 1), ('r', 2)"));
    // The names are given without the colon that marks them in the statement. Both rows have b
    // below 5, so the pattern alone decides which are returned.
    SqlTableCommand command("SELECT a FROM t WHERE a LIKE :pattern AND b < :most", {{"pattern", pattern}, {"most", 5}});
    QCOMPARE(command.execute(m_db), ok);
    QCOMPARE(command.getRecords().size(), rows);
    QCOMPARE(command.succeeded(), ok);
}

// Nobody runs the command during the first wait, so it ends after 50 ms with false, which leaves
// the command usable. Once it has run, even a deadline of 0 gives true, since the result is looked
// for before the time.
void TestSqlCommand::timedWaitEndsAtTheDeadline()
{
    SqlTableCommand command("SELECT 1");
    QVERIFY(!command.waitForResult(QDeadlineTimer(50)));
    QVERIFY(!command.succeeded());
    QVERIFY(command.execute(m_db));
    QVERIFY(command.waitForResult(QDeadlineTimer(0)));
    QVERIFY(command.succeeded());
}

// A producer that stops waiting leaves the command to whoever runs it.
void TestSqlCommand::abandonedCommandEndsWhenRun()
{
    // After abandon() the command deletes itself at its end. The three parts cover the orders that
    // can occur: abandoned and then run, abandoned and then cancelled, and run before it is
    // abandoned.
    QPointer<SqlTableCommand> late = new SqlTableCommand("SELECT 1");
    late->abandon();
    // Abandoning alone does not free a command that is still to be run, as its runner still holds
    // the pointer.
    QVERIFY(late);
    late->execute(m_db);
    // Gone as soon as execute() returns, with no event loop needed. A runner must therefore not
    // touch an abandoned command after running it.
    QVERIFY(!late);

    QPointer<SqlTableCommand> cancelled = new SqlTableCommand("SELECT 1");
    cancelled->abandon();
    cancelled->cancel();
    QVERIFY(!cancelled);

    QPointer<SqlTableCommand> done = new SqlTableCommand("SELECT 1");
    done->execute(m_db);
    // The run is already over, so nobody else will come to free the command and abandon() does it
    // at once.
    done->abandon();
    QVERIFY(!done);
}

void TestSqlCommand::nullConnectionLogsOneLineAndChangesNothing_data()
{
    QTest::addColumn<QSharedPointer<SQLCommand>>("command");
    QTest::addColumn<QString>("message");

    // Statement commands and transaction commands word the complaint differently, so each row
    // names the text it expects.
    const QString isNull = QStringLiteral("is null");
    const QString dbZero = QStringLiteral("db==0");
    QTest::newRow("exec") << QSharedPointer<SQLCommand>(new SqlExecCommand(kInsertX)) << isNull;
    // Two statements, yet one line: the missing connection is noticed once for the command and not
    // once per statement.
    QTest::newRow("exec list")
        << QSharedPointer<SQLCommand>(new SqlExecCommand({kInsertX, kInsertX}, false)) << isNull;
    QTest::newRow("insert")
        << QSharedPointer<SQLCommand>(new SqlInsertCommand("t", {"a"}, {"z"})) << isNull;
    QTest::newRow("replace")
        << QSharedPointer<SQLCommand>(new SqlReplaceCommand("t", {"a"}, {"z"})) << isNull;
    QTest::newRow("update")
        << QSharedPointer<SQLCommand>(new SqlUpdateCommand("t", "a", "z", "")) << isNull;
    QTest::newRow("commit") << QSharedPointer<SQLCommand>(new SqlCommitCommand) << dbZero;
    QTest::newRow("rollback") << QSharedPointer<SQLCommand>(new SqlRollbackCommand) << dbZero;
    QTest::newRow("transaction") << QSharedPointer<SQLCommand>(new SqlTransactionCommand) << dbZero;
}

void TestSqlCommand::nullConnectionLogsOneLineAndChangesNothing()
{
    QFETCH(QSharedPointer<SQLCommand>, command);
    QFETCH(QString, message);

    // Done before the capture starts; this row is what the unchanged table is measured by at the
    // end.
    QVERIFY(SqlTestDb::run(m_db, kInsertX));
    LogCapture log;
    QVERIFY(!command->execute(nullptr));
    QCOMPARE(log.errors().size(), 1);
    QVERIFY2(log.errors().first().contains(message), qPrintable(log.errors().first()));
    QCOMPARE(SqlTestDb::column(m_db, "t", "a"), QStringList{"x"});
}

// Each command is put where SQLite must refuse it: commit and rollback with no transaction open,
// begin with one already open.
void TestSqlCommand::failedTransactionControlIsLoggedAndReported_data()
{
    QTest::addColumn<QSharedPointer<SQLCommand>>("command");
    QTest::addColumn<bool>("transactionOpen");
    QTest::addColumn<QString>("message");

    QTest::newRow("commit without transaction")
        << QSharedPointer<SQLCommand>(new SqlCommitCommand) << false << "commit failed";
    QTest::newRow("rollback without transaction")
        << QSharedPointer<SQLCommand>(new SqlRollbackCommand) << false << "rollback failed";
    QTest::newRow("begin inside a transaction")
        << QSharedPointer<SQLCommand>(new SqlTransactionCommand) << true << "cannot begin";
}

void TestSqlCommand::failedTransactionControlIsLoggedAndReported()
{
    QFETCH(QSharedPointer<SQLCommand>, command);
    QFETCH(bool, transactionOpen);
    QFETCH(QString, message);

    if (transactionOpen)
        QVERIFY(m_db->transaction());
    LogCapture log;
    QVERIFY(!command->execute(m_db));
    QCOMPARE(log.errorCount(message), 1);
    // Rolling back succeeds only while a transaction is open, so the refused begin has left the
    // outer one in place.
    if (transactionOpen)
        QVERIFY(m_db->rollback());
}

QTEST_GUILESS_MAIN(TestSqlCommand)
#include "tst_sqlcommand.moc"
