/*
 * Converts attribute definitions and their predefined values between database rows and the
 * structs. Reading and writing share one separator and one form of flag, so toSqlFields() writes
 * what fromSqlRecord() can read back; the predefined values are not part of either conversion of a
 * definition.
 */
#include "DocAttributeMgr/docattributeinfo.h"

#include "DocAttributeMgr/docattributemgr.h"

#include <QSqlRecord>
#include <QVariant>

namespace {

const QLatin1Char Separator(';');

// Any other stored text, such as "true" or "2", reads as false, and so does a null or absent
// column, whose text is empty.
bool isStoredTrue(const QSqlRecord& record, const char* column)
{
    return record.value(QLatin1String(column)).toString() == QLatin1String("1");
}

QString storedFlag(bool flag)
{
    return flag ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

void AttrValueInfo::fromSqlRecord(const QSqlRecord& record)
{
    id = record.value(QStringLiteral("id")).toLongLong();
    attr_id = record.value(QStringLiteral("attr_id")).toLongLong();
    value = record.value(QStringLiteral("value")).toString();
    desc = record.value(QStringLiteral("desc")).toString();
}

void DocAttributeInfo::fromSqlRecord(const QSqlRecord& record)
{
    id = record.value(QStringLiteral("id")).toLongLong();
    is_active = isStoredTrue(record, "is_active");
    save_last_val = isStoredTrue(record, "save_last_val");
    use_in_search = isStoredTrue(record, "use_in_search");
    show_in_columns = isStoredTrue(record, "show_in_columns");
    name = record.value(QStringLiteral("name")).toString();
    desc = record.value(QStringLiteral("desc")).toString();
    def_val = record.value(QStringLiteral("def_val")).toString();
    type = record.value(QStringLiteral("type")).toInt();

    // Cleared first, since the loop below appends and a reused object would keep its old kinds.
    doc_types.clear();
    const QString kinds = record.value(QStringLiteral("doc_types")).toString();
    // "3;5;" gives 3 and 5; "3;;x" gives 3 and 0.
    for (const QString& piece : kinds.split(Separator, Qt::SkipEmptyParts))
        doc_types << piece.toInt();

    // Empty pieces stay because position is kept: "a;;b" gives three texts, the second empty.
    params = record.value(QStringLiteral("params")).toString().split(Separator);
}

void DocAttributeInfo::toSqlFields(QStringList& names, QVariantList& values) const
{
    names << QStringLiteral("is_active") << QStringLiteral("name") << QStringLiteral("desc")
          << QStringLiteral("type") << QStringLiteral("def_val") << QStringLiteral("save_last_val")
          << QStringLiteral("use_in_search") << QStringLiteral("show_in_columns")
          << QStringLiteral("doc_types") << QStringLiteral("params");
    // Must follow the order of the names above, as name and value are paired only by position.
    values << storedFlag(is_active) << name << desc << type << def_val << storedFlag(save_last_val)
           << storedFlag(use_in_search) << storedFlag(show_in_columns)
           << DocAttributeMgr::joinIds(doc_types, QString(Separator)) << params.join(Separator);
}
