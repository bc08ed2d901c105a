#pragma once

#include <QList>
#include <QString>

class QSqlDatabase;
class IFilesPreparer;

// Opens and closes SQLite connections. An SqlMgr object is a connection list
// of one thread: it closes whatever it opened and still holds when destroyed.
//
// Connection names are "<path>_<8 hex digits>" from a process-wide counter, so
// two opens of one file are two independent connections.
class SqlMgr
{
public:
    SqlMgr() = default;
    ~SqlMgr();

    // Set once at start, before any other thread runs.
    static void setFilesPreparer(IFilesPreparer* preparer);

    // Null for an empty path, for a missing file when create is false (no
    // connection name is registered then) and for a file SQLite cannot open.
    // ":memory:" opens an in-memory database. The caller owns the result.
    static QSqlDatabase* openSqlite(const QString& path, bool create);
    static void closeSqlite(QSqlDatabase* db);

    // Puts the file of db into the write-ahead log, which stays with the file
    // for every later connection of any process: readers then see the last
    // commit without waiting for a writer, and a writer never waits for
    // readers. Must run outside a transaction. True when the file is in that
    // mode afterwards (an in-memory database never is).
    static bool useWriteAheadLog(QSqlDatabase* db);

    QSqlDatabase* openDb(const QString& path, bool create);
    // Closes a connection of this list; one that the list does not hold is
    // left open and logged.
    void closeDb(QSqlDatabase* db);

private:
    Q_DISABLE_COPY(SqlMgr)

    QList<QSqlDatabase*> db_list;
};
