#pragma once

#include "Utils/Sql/sqlmgr.h"

#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

class QSqlDatabase;

// A connection of its own to the storage database for the approval-sheet
// requests: every value from a request is bound, and a request's statements
// run in one transaction that the caller commits, or that rolls back when
// the object goes without a commit.
class SheetDb
{
public:
    SheetDb();
    ~SheetDb();

    // False when the storage database cannot be opened.
    bool isOpen() const { return m_db != nullptr; }

    // Takes the write lock at once, so that no statement of the request
    // meets a writer half-way.
    bool begin();
    bool commit();
    void rollback();

    bool select(const QString& sql, const QVariantList& values, QList<QSqlRecord>* rows);
    // One column of every row, as text.
    bool selectColumn(const QString& sql, const QVariantList& values, QStringList* column);
    bool exec(const QString& sql, const QVariantList& values = QVariantList(), int* affected = nullptr);
    // The largest id of the table plus one, 1 for an empty table; 0 when it
    // cannot be read.
    qint64 nextId(const QString& table);

private:
    Q_DISABLE_COPY(SheetDb)

    SqlMgr m_connections;
    QSqlDatabase* m_db = nullptr;
    bool m_inTransaction = false;
};
