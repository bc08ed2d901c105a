/*
 * Converts record fields to typed outputs and gathers failures in one flag, so a caller can read a
 * whole row and test isOk() once at the end.
 */
#include "databaseApi/api/sqlrecordreader.h"

#include <QChar>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariant>

SqlRecordReader::SqlRecordReader(const QSqlRecord* record)
    : m_record(record)
    , m_ok(true)
{
}

// Only the pointer is kept, so the record must outlive the reads. The flag is not reset: one
// failed read keeps isOk() false for later records too.
void SqlRecordReader::setRecord(const QSqlRecord* record)
{
    m_record = record;
}

bool SqlRecordReader::isOk() const
{
    return m_ok;
}

template <typename T>
void SqlRecordReader::read(int index, T* out)
{
    // A missing record or position gives an invalid value, which converts to
    // nothing; QVariant::convert also refuses texts that are no number.
    QVariant value = m_record ? m_record->value(index) : QVariant();
    if (!value.convert(qMetaTypeId<T>())) {
        m_ok = false;
        return;
    }
    *out = value.value<T>();
}

// The template body is visible only in this file, so a further type needs its own line here or its
// callers fail to link.
template void SqlRecordReader::read<int>(int, int*);
template void SqlRecordReader::read<qint64>(int, qint64*);
template void SqlRecordReader::read<uint>(int, uint*);
template void SqlRecordReader::read<double>(int, double*);
template void SqlRecordReader::read<float>(int, float*);
template void SqlRecordReader::read<bool>(int, bool*);
template void SqlRecordReader::read<QString>(int, QString*);
template void SqlRecordReader::read<QChar>(int, QChar*);
template void SqlRecordReader::read<QDate>(int, QDate*);
template void SqlRecordReader::read<QDateTime>(int, QDateTime*);
