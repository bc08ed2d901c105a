#pragma once

#include "Utils/Sql/dbconnectionholder.h"

#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

class QSqlDatabase;

// The statements of the approval-sheet requests on a storage connection;
// every value from a request is bound. A request that writes is given the SQL
// command thread's connection inside its one transaction (SqlWorkCommand);
// the pure reads take a reader connection, which on the write-ahead log no
// writer holds up.
class SheetDb
{
public:
    // A reader connection of the calling thread's own kind
    // (DbConnectionHolder), given back with the object.
    SheetDb();
    // Statements on db, which the caller keeps.
    explicit SheetDb(QSqlDatabase* db);
    ~SheetDb();

    // False when the storage database cannot be opened.
    bool isOpen() const { return m_db != nullptr; }

    bool select(const QString& sql, const QVariantList& values, QList<QSqlRecord>* rows);
    // One column of every row, as text.
    bool selectColumn(const QString& sql, const QVariantList& values, QStringList* column);
    bool exec(const QString& sql, const QVariantList& values = QVariantList(), int* affected = nullptr);
    // The largest id of the table plus one, 1 for an empty table; 0 when it
    // cannot be read.
    qint64 nextId(const QString& table);

private:
    Q_DISABLE_COPY(SheetDb)

    DbConnectionHolder m_holder;
    QSqlDatabase* m_db = nullptr;
    bool m_own = false;
};
