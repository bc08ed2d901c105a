/*
 * Fills the status, schema and relation structures from database records, looking columns up by
 * name so their order in the query does not matter. A column that is absent or NULL becomes 0, an
 * empty string or false, and no error is reported. A query therefore has to select each column
 * read here for the structure to be complete.
 */
#include "documentStatus/statusinfo.h"

#include <QSqlRecord>
#include <QVariant>

namespace {

// Strict test for the flag columns: 1 and "1" are true, while 0, 2, NULL and text that is not a
// number are false.
bool isOne(const QVariant& value)
{
    bool ok = false;
    return value.toLongLong(&ok) == 1 && ok;
}

QVariant column(const QSqlRecord& record, const char* name)
{
    return record.value(QLatin1String(name));
}

} // namespace

void StatusInfo::fromSqlRecord(const QSqlRecord& record)
{
    id = column(record, "id").toLongLong();
    name = column(record, "name").toString();
    period = column(record, "period").toInt();
    // Narrowed to a signed 8-bit field, so values from -128 to 127 are kept as they are.
    receiver = qint8(column(record, "receiver").toInt());
    remind_day_count = column(record, "remind_day_count").toInt();
    is_active = isOne(column(record, "is_active"));
    // Unsigned 8-bit, so 0 to 255 fits; 256 would become 0.
    abilities = quint8(column(record, "abilities").toInt());
    changer = qint8(column(record, "changer").toInt());
    ord = column(record, "ord").toInt();
    group_id = column(record, "group_id").toLongLong();
    type = quint8(column(record, "type").toInt());
    id_schema = column(record, "id_schema").toLongLong();
}

void SchemaInfo::fromSqlRecord(const QSqlRecord& record)
{
    id = column(record, "id").toLongLong();
    name = column(record, "name").toString();
    is_active = isOne(column(record, "is_active"));
    use_general = isOne(column(record, "use_general"));
    id_company = column(record, "id_company").toLongLong();
}

void StatusRelationInfo::fromSqlRecord(const QSqlRecord& record)
{
    id_in = column(record, "id_in").toLongLong();
    id_out = column(record, "id_out").toLongLong();
    // Read as unsigned because the value is a set of bits, tested one by one in the transition
    // menu.
    flags = column(record, "flags").toUInt();
    id_schema = column(record, "id_schema").toLongLong();
}
