#pragma once

#include <QSqlRecord>

// Reads typed values from a record by position. A value that cannot be
// converted clears the ok flag and leaves the output unchanged.
// read() exists for int, qint64, uint, double, float, bool, QString, QChar,
// QDate and QDateTime.
class SqlRecordReader
{
public:
    explicit SqlRecordReader(const QSqlRecord* record = nullptr);

    void setRecord(const QSqlRecord* record);
    bool isOk() const;

    template <typename T>
    void read(int index, T* out);

private:
    const QSqlRecord* m_record;
    bool m_ok;
};
