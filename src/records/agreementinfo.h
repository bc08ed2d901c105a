#pragma once

#include <QString>

class QSqlRecord;

// One row of an approval sheet (table agreements).
struct AgreementInfo
{
    // Every field from the column of the same name; NULL reads as 0 or empty.
    void fromSqlRecord(const QSqlRecord& record);

    qint64 id = 0;
    qint64 parent_id = 0; // the document under approval
    qint64 user_id = 0;
    qint64 user_id_set_ecp = 0;
    qint16 stage = 0;
    qint16 num_in_stage = 0;
    qint16 version = 0;
    qint8 type = 0; // 26 stage row, 25 approver row
    qint8 res_agree = 0;
    QString file_id;
    QString name;
    QString date_result;
    QString comments;
    QString ecp;
};
