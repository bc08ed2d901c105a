#pragma once

#include <QString>

class QSqlRecord;

// One row of the statuses table: a document status, or a status group that
// gathers statuses of one schema under a caption.
struct StatusInfo
{
    // What the row is (column "type").
    enum Type : quint8 {
        TypeStatus = 1,
        TypeGroup = 2,
    };
    // Ability bits (column "abilities").
    enum Ability : quint8 {
        EditLock = 0x1,    // "Запрет редактирования"
        Anonymous = 0x2,   // "Анонимность"
        StartStatus = 0x8, // "По умолчанию": new documents of the schema start here
        DeleteLock = 0x10, // "Запрет удаления"
    };
    // Who must act while a document is in the status (column "receiver").
    enum Receiver : qint8 {
        Nobody = 0,
        Responsible = 1,
        Checker = 2,
    };

    // Columns by name; is_active only when it holds exactly 1, the 8-bit
    // fields keep the low byte of their value.
    void fromSqlRecord(const QSqlRecord& record);

    qint64 id = 0;
    qint64 group_id = 0;  // -1 at the top level
    qint64 id_schema = 0;
    qint32 period = 0;    // working days a document may stay
    qint32 remind_day_count = 0;
    qint32 ord = 0;       // display order, shared by all schemas
    qint8 receiver = 0;
    qint8 changer = 0;    // who may move a document into the status
    bool is_active = true;
    quint8 abilities = 0;
    quint8 type = 0;
    QString name;
};

// One row of the schema table: a set of statuses of one company, or the
// general schema (id 0).
struct SchemaInfo
{
    // id, name, is_active, use_general (flags only when exactly 1), id_company.
    void fromSqlRecord(const QSqlRecord& record);

    qint64 id = 0;
    qint64 id_company = 0;
    QString name;
    bool is_active = true;
    // The company's documents follow the general schema instead of this one.
    bool use_general = true;
};

// One allowed transition (a row of status_relations).
struct StatusRelationInfo
{
    // Relation flag bits (column "flags").
    enum Flag : quint32 {
        Undo = 0x2, // "Отмена": a document in id_out may go back to id_in
    };

    void fromSqlRecord(const QSqlRecord& record);

    qint64 id_in = 0;  // the status the transition leaves
    qint64 id_out = 0; // the status it enters
    qint64 id_schema = 0;
    quint32 flags = 0;
};
