#pragma once

#include <QSqlField>
#include <QSqlRecord>
#include <QVariantMap>

// A result row with the given columns, as a query would give it; an invalid
// value makes a text column holding NULL.
inline QSqlRecord sqlRecord(const QVariantMap& columns)
{
    QSqlRecord record;
    for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
        QSqlField field(it.key(), it.value().isValid() ? it.value().type() : QVariant::String);
        field.setValue(it.value());
        record.append(field);
    }
    return record;
}

inline QVariant sqlNull()
{
    return QVariant(QVariant::String);
}
