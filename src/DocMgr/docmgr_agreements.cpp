// The document manager: files attached to an approver's entry of an approval
// sheet.
#include "DocMgr/docmgr.h"

#include "Cache/loadconnection.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"
#include "databaseApi/api/ismetadb.h"
#include "logging.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// Both ids must match, so an entry's id paired with another sheet finds no row.
const QString kSelectEntry =
    QStringLiteral("SELECT file_id FROM agreements WHERE id = :entry AND parent_id = :sheet");

// Run on the SQL command thread, inside the caller's transaction: the entry's
// file list is read and written there, after every write queued before it,
// so two files attached at once both end up in the list.
class ApprovalFileInsert : public SQLCommand
{
public:
    // The command keeps its own copy of the file data and a share of rowId, because it runs later
    // and on another thread than the code that creates it.
    ApprovalFileInsert(const DocMgr::ApprovalFile& file, QSharedPointer<qint64> rowId)
        : m_file(file)
        , m_rowId(std::move(rowId))
    {
    }

    bool execute(QSqlDatabase* db) override
    {
        if (!db) {
            LOG_ERR << DB_ERR << "db is null";
            return false;
        }
        QSqlQuery entry(*db);
        entry.prepare(kSelectEntry);
        entry.bindValue(QStringLiteral(":entry"), m_file.entryId);
        entry.bindValue(QStringLiteral(":sheet"), m_file.sheetDocId);
        if (!run(entry))
            return false;
        // The entry is looked up before anything is written, so an unknown entry fails without
        // leaving a row in doc_agreements.
        if (!entry.next()) {
            LOG_ERR << DB_ERR << "no approver entry" << m_file.entryId << "of document" << m_file.sheetDocId;
            return false;
        }
        QString files = entry.value(0).toString();
        entry.finish();

        QSqlQuery insert(*db);
        insert.prepare(QStringLiteral("INSERT INTO doc_agreements (parent_doc_id, employee_id, filename, doc_id) "
                                      "VALUES (:sheet, :entry, :name, :doc)"));
        insert.bindValue(QStringLiteral(":sheet"), m_file.sheetDocId);
        insert.bindValue(QStringLiteral(":entry"), m_file.entryId);
        insert.bindValue(QStringLiteral(":name"), m_file.fileName);
        insert.bindValue(QStringLiteral(":doc"), m_file.docId);
        if (!run(insert))
            return false;
        // The new row's id is taken from the insert itself, since the entry's list refers to files
        // by their doc_agreements id and not by docId.
        const qint64 id = insert.lastInsertId().toLongLong();

        // The list is comma-separated with no leading comma: "12,15" and new id 18 give
        // "12,15,18", while an empty list gives just "18".
        if (!files.isEmpty())
            files += QLatin1Char(',');
        files += QString::number(id);
        QSqlQuery update(*db);
        // The entry's id alone is enough here, as the select above has already tied it to the
        // sheet.
        update.prepare(QStringLiteral("UPDATE agreements SET file_id = :files WHERE id = :entry"));
        update.bindValue(QStringLiteral(":files"), files);
        update.bindValue(QStringLiteral(":entry"), m_file.entryId);
        if (!run(update))
            return false;
        *m_rowId = id;
        // The row id is published only after all three statements have succeeded, so on failure
        // the caller's value stays as it was.
        return true;
    }

private:
    static bool run(QSqlQuery& query)
    {
        if (query.exec())
            return true;
        LOG_ERR << DB_ERR << query.lastQuery() << "failed:" << query.lastError().text();
        return false;
    }

    const DocMgr::ApprovalFile m_file;
    const QSharedPointer<qint64> m_rowId;
};

} // namespace

namespace DocMgr {

// True only if the entry exists, belongs to this sheet and names this user. A missing connection
// or a failed read also gives false, so a database error reads as a refusal.
bool isApproverEntry(qint64 entryId, qint64 sheetDocId, qint64 userId)
{
    const LoadConnection connection;
    const QSharedPointer<ISmetaDb> smeta = connection.api();
    QList<QSqlRecord> rows;
    // Numbers only: the statement API takes no bound values for reads.
    const bool read = smeta
                      && smeta->selectRecords(QStringLiteral("SELECT id FROM agreements WHERE id = %1 AND parent_id = %2 "
                                                                 "AND user_id = %3")
                                                  .arg(entryId)
                                                  .arg(sheetDocId)
                                                  .arg(userId),
                                              &rows);
    return read && !rows.isEmpty();
}

// rowId must point to a value, since the command writes through it. It is filled when the command
// runs, not when it is queued, so it has to be read after the write has been carried out.
bool attachApprovalFile(const ApprovalFile& file, const QSharedPointer<qint64>& rowId, SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    unit.add(new ApprovalFileInsert(file, rowId));
    return unit.finish();
}

} // namespace DocMgr
