#pragma once

#include <QMultiMap>
#include <QSqlRecord>
#include <QString>

class QSqlDatabase;

// Rows staged in memory by table name, written later in one transaction.
// Among rows of one table the most recently added comes first.
class MemoryTables
{
public:
    // True when at least one row was read; rows already held stay.
    bool load(QSqlDatabase* db, const QString& table, const QString& where);
    // REPLACE of every held row in one transaction; the rows stay held.
    void flush(QSqlDatabase* db);
    void merge(const MemoryTables& other);
    void clear();

    const QMultiMap<QString, QSqlRecord>& rows() const { return m_rows; }

private:
    QMultiMap<QString, QSqlRecord> m_rows;
};
