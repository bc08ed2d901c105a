/*
 * Patches stored edit history after a change of attribute numbering. It reads the edit entries
 * together with the type of their document, deletes those of Building documents and writes the
 * rest back with shifted numbers. The first failed statement ends the patch with false.
 */
#include "updateuserattrsinhistory.h"

#include <QPair>
#include <QSqlRecord>
#include <QStringList>

#include "databaseApi/api/ismetadb.h"
#include "records/docinfo.h"
#include "records/historytypes.h"
#include "storageschema.h"
#include "utils.h"

namespace {

const int kFirstRenumbered = 11; // attribute numbers above 10 moved by 990
// So 11 becomes 1001 and 25 becomes 1015, while 10 stays. The shift must be applied once only: a
// second run would turn 1001 into 1991.
const int kRenumberOffset = 990;
const int kItemsPerAttribute = 3;

// Field positions of the select below.
const int kDocKindField = 6;
// Positions are used because both tables supply a column named type; they must follow any change
// in the select's column order.
const int kParamsField = 4;
const int kRowIdField = 7;

const QString kSeparator = QStringLiteral("##");

QString renumbered(const QString& params)
{
    QStringList items = Utils::splitEscaped(params, kSeparator);
    // Items come in threes with the number first: "12##a##b" becomes "1002##a##b". A first item
    // that is not a number is left alone.
    for (int i = 0; i < items.size(); i += kItemsPerAttribute) {
        bool ok = false;
        const int number = items.at(i).toInt(&ok, 10);
        if (ok && number >= kFirstRenumbered)
            items[i] = QString::number(number + kRenumberOffset);
    }
    return items.join(kSeparator);
}

} // namespace

bool UpdateUserAttrsInHistory::apply(QSqlDatabase* db)
{
    const QSharedPointer<ISmetaDb> sdb = StorageSchema::smetaDb(db);
    // The history row is addressed by its row id, a number, rather than by
    // its key, whose date is a text.
    const QString sql =
        QStringLiteral("SELECT doc_history.doc_id, doc_history.user_id, doc_history.date, doc_history.type, "
                       "doc_history.params, documents.id, documents.type, doc_history.rowid "
                       "FROM doc_history INNER JOIN documents ON (doc_history.doc_id = documents.id) "
                       "WHERE (documents.type <> %1 AND doc_history.type = %2 AND doc_history.params NOT NULL)")
            .arg(int(DocInfo::CalendarPlan)) // its entries keep the old numbering
            .arg(HistoryTypes::Edit);
    QList<QSqlRecord> rows;
    if (!sdb->selectRecords(sql, &rows))
        return false;

    // New texts are collected here and written only after the loop has made all its deletions.
    QList<QPair<qint64, QString>> updates;
    for (const QSqlRecord& row : rows) {
        const qint64 rowId = row.value(kRowIdField).toLongLong();
        if (row.value(kDocKindField).toInt() == DocInfo::Building) { // its attribute-change entries go
            if (!sdb->exec(QStringLiteral("DELETE FROM doc_history WHERE rowid = %1").arg(rowId)))
                return false;
            continue;
        }
        updates.append({rowId, renumbered(row.value(kParamsField).toString())});
    }
    for (const auto& update : updates) {
        if (!sdb->updateField(QStringLiteral("doc_history"), QStringLiteral("params"), update.second,
                              QStringLiteral("rowid = %1").arg(update.first)))
            return false;
    }
    return true;
}
