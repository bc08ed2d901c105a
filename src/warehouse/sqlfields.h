#pragma once

#include "warehouse/setattributes.h"

#include <QDate>
#include <QSqlField>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

// Appends a warehouse row's columns to an SQL record. For an insert
// (allFields false) only the set ones, so the database gives the others
// their defaults or NULL; for an update (allFields true) every one, so the
// row is rewritten whole.
class SqlFields
{
public:
    SqlFields(QSqlRecord& record, bool allFields)
        : m_record(record)
        , m_all(allFields)
    {
    }

    void text(const char* name, const QString& value)
    {
        // An empty text is written as one, never as NULL: a change clears
        // the column rather than leaving it without a value.
        if (m_all || !value.isEmpty())
            append(name, QVariant::String, value.isNull() ? QString(QLatin1String("")) : value);
    }
    void integer(const char* name, int value)
    {
        if (m_all || value != 0)
            append(name, QVariant::Int, value);
    }
    void number(const char* name, qint64 value)
    {
        if (m_all || value != 0)
            append(name, QVariant::LongLong, value);
    }
    void unsignedNumber(const char* name, quint64 value)
    {
        if (m_all || value != 0)
            append(name, QVariant::ULongLong, value);
    }
    void floating(const char* name, double value)
    {
        if (m_all || SetAttributes::isSet(value))
            append(name, QVariant::Double, value);
    }
    // "yyyyMMdd"; an invalid date is NULL in an update.
    void date(const char* name, const QDate& value)
    {
        if (value.isValid())
            append(name, QVariant::String, value.toString(QStringLiteral("yyyyMMdd")));
        else if (m_all)
            append(name, QVariant::String, QVariant(QVariant::String));
    }
    // Only a valid date, in both modes: an update never clears it.
    void dateIfValid(const char* name, const QDate& value)
    {
        if (value.isValid())
            append(name, QVariant::String, value.toString(QStringLiteral("yyyyMMdd")));
    }
    void flag(const char* name, bool value) { append(name, QVariant::Int, value ? 1 : 0); }

private:
    void append(const char* name, QVariant::Type type, const QVariant& value)
    {
        QSqlField field(QLatin1String(name), type);
        field.setValue(value);
        m_record.append(field);
    }

    QSqlRecord& m_record;
    bool m_all;
};

// Reads a warehouse row's columns from a query result: a field changes only
// when the result has its column; NULL reads as empty, 0 or an invalid date.
class SqlColumns
{
public:
    explicit SqlColumns(const QSqlRecord& record)
        : m_record(record)
    {
    }

    template <typename Target>
    void text(const char* name, Target& target) const
    {
        if (has(name))
            target = value(name).toString();
    }
    void integer(const char* name, int& target) const
    {
        if (has(name))
            target = value(name).toInt();
    }
    void number(const char* name, qint64& target) const
    {
        if (has(name))
            target = value(name).toLongLong();
    }
    void unsignedNumber(const char* name, quint64& target) const
    {
        if (has(name))
            target = value(name).toULongLong();
    }
    void floating(const char* name, double& target) const
    {
        if (has(name))
            target = value(name).toDouble();
    }
    void date(const char* name, QDate& target) const
    {
        if (has(name))
            target = QDate::fromString(value(name).toString(), QStringLiteral("yyyyMMdd"));
    }
    void flag(const char* name, bool& target) const
    {
        if (has(name))
            target = value(name).toString() == QLatin1String("1");
    }

private:
    bool has(const char* name) const { return m_record.indexOf(QLatin1String(name)) >= 0; }
    QVariant value(const char* name) const { return m_record.value(QLatin1String(name)); }

    const QSqlRecord& m_record;
};
