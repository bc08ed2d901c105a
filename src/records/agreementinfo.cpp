/*
 * Fills an approval-sheet row from a query result, finding columns by name, so their order in the
 * query does not matter.
 */
#include "records/agreementinfo.h"

#include <QSqlRecord>
#include <QVariant>

void AgreementInfo::fromSqlRecord(const QSqlRecord& record)
{
    auto value = [&record](const char* column) { return record.value(QLatin1String(column)); };
    id = value("id").toLongLong();
    parent_id = value("parent_id").toLongLong();
    user_id = value("user_id").toLongLong();
    user_id_set_ecp = value("user_id_set_ecp").toLongLong();
    // The small fields are read as int and then narrowed, so a value wider than the field loses
    // its upper bits.
    stage = qint16(value("stage").toInt());
    num_in_stage = qint16(value("num_in_stage").toInt());
    version = qint16(value("version").toInt());
    type = qint8(value("type").toInt());
    res_agree = qint8(value("res_agree").toInt());
    file_id = value("file_id").toString();
    name = value("name").toString();
    date_result = value("date_result").toString();
    comments = value("comments").toString();
    ecp = value("ecp").toString();
}
