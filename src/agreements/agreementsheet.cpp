/*
 * Reads a document's approval sheet and holds the helpers for its size limit, stage captions and
 * joined lists. The database readers go through SheetDb: loadAgreements opens its own connection,
 * while hasRoomFor uses the caller's, so it counts within whatever transaction that one has open.
 * The text helpers touch no database and keep no state.
 */
#include "agreements/agreementsheet.h"

#include "agreements/sheetdb.h"
#include "records/requestlist.h"

#include <QSqlRecord>
#include <QVariant>

namespace AgreementSheet {

namespace {

const QString kStageWord = QStringLiteral("Этап");

// Split at every single blank with empty pieces kept; nothing for an empty text.
QStringList blankPieces(const QString& text)
{
    // Splitting an empty text would give one empty piece, not an empty list.
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char(' '));
}

} // namespace

bool loadAgreements(qint64 docId, QList<AgreementInfo>& agreements, QList<AgreementFileInfo>& files)
{
    SheetDb db;
    QList<QSqlRecord> rows;
    if (!db.select(QStringLiteral("SELECT * FROM agreements WHERE parent_id=?"), {docId}, &rows))
        return false;
    for (const QSqlRecord& row : qAsConst(rows)) {
        AgreementInfo info;
        info.fromSqlRecord(row);
        agreements.append(info);
    }
    // select appends, so the agreements rows would otherwise be read again as attachments.
    rows.clear();
    if (!db.select(QStringLiteral("SELECT * FROM doc_agreements WHERE parent_doc_id=?"), {docId}, &rows))
        return false;
    for (const QSqlRecord& row : qAsConst(rows)) {
        AgreementFileInfo file;
        file.id = row.value(QStringLiteral("id")).toLongLong();
        file.parent_doc_id = row.value(QStringLiteral("parent_doc_id")).toLongLong();
        file.employee_id = row.value(QStringLiteral("employee_id")).toLongLong();
        file.doc_id = row.value(QStringLiteral("doc_id")).toLongLong();
        file.filename = row.value(QStringLiteral("filename")).toString();
        files.append(file);
    }
    return true;
}

bool hasRoomFor(SheetDb& db, qint64 docId, int added)
{
    QStringList count;
    if (!db.selectColumn(QStringLiteral("SELECT COUNT(*) FROM agreements WHERE parent_id=?"), {docId}, &count)
        || count.size() != 1)
        return false;
    // With 998 rows stored, 2 more fit and 3 do not.
    return count.first().toLongLong() + added <= kMaxSheetRows;
}

QString renumberedStageName(const QString& name, int delta)
{
    QStringList pieces = blankPieces(name);
    // A doubled blank yields an empty third piece, so such a caption is returned as it is. With
    // delta -1, "Этап 3" becomes "Этап 2".
    if (pieces.size() != 2 || pieces.first() != kStageWord)
        return name;
    pieces[1] = QString::number(pieces[1].toInt() + delta);
    return pieces.join(QLatin1Char(' '));
}

bool splitList(const QString& text, QStringList* rows)
{
    if (text.isEmpty()) {
        rows->clear();
        return true;
    }
    return RequestList::split(text, QStringLiteral(";"), rows, kMaxSheetRows);
}

bool toNumbers(const QStringList& texts, QList<qint64>* numbers)
{
    for (const QString& text : texts) {
        bool ok = false;
        const qint64 number = text.toLongLong(&ok);
        // An empty entry fails here too; the numbers before it are already in the list.
        if (!ok)
            return false;
        numbers->append(number);
    }
    return true;
}

QString nextDefaultName(const QStringList& names, const QString& word)
{
    int last = 0;
    for (const QString& name : names) {
        const QStringList pieces = blankPieces(name);
        // The last match wins, not the largest: numbers 5 then 2 give 3. With no match the result
        // is number 1.
        if (pieces.size() == 2 && pieces.first() == word)
            last = pieces[1].toInt();
    }
    return word + QLatin1Char(' ') + QString::number(last + 1);
}

} // namespace AgreementSheet
