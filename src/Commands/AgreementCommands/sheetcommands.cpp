/*
 * Carries out the row edits of a document's approval sheet: adding a row, deleting approvers and
 * stages, changing a comment or a stage's version, and detaching a document. The constructors
 * parse the request into members; execute() checks access to the sheet, then passes writeSheet or
 * runSheetUnit a unit of statements that works on its own copies. A unit returning false fails the
 * request, so the helpers hand each failed statement up to it. Stage numbers and captions change
 * together: shiftStages makes room for an inserted stage, and closeStages closes up after deleted
 * ones.
 */
#include "Commands/AgreementCommands/sheetcommands.h"

#include "Cache/documentscache.h"
#include "CmdCreator/agreementreplies.h"
#include "DocMgr/docmgr.h"
#include "agreements/agreementsheet.h"
#include "agreements/sheetdb.h"

#include <QSqlRecord>
#include <QVariant>

#include <algorithm>
#include <memory>

using namespace AgreementSheet;

namespace {

// An absent attribute comes back as an empty string, which toInt and toLongLong turn into 0, so
// the commands cannot tell a missing number from a 0.
QString attr(const QDomElement& request, const char* name)
{
    return request.attribute(QLatin1String(name));
}

// "?,?,?" for n values.
QString placeholders(int n)
{
    // For n = 0 the result is empty, and "IN ()" is not standard SQL, so the callers leave the
    // statement out when their list is empty.
    QStringList marks;
    for (int i = 0; i < n; ++i)
        marks << QStringLiteral("?");
    return marks.join(QLatin1Char(','));
}

// Keeps the order of the list, one bound value for each mark that placeholders() makes from the
// same list's size.
QVariantList variants(const QList<qint64>& numbers)
{
    QVariantList values;
    for (qint64 number : numbers)
        values << number;
    return values;
}

// Runs sql on the document's rows whose column is one of numbers: its "%1"
// takes their marks, the document's id is bound first. An empty list has
// nothing to do.
bool execOnRows(SheetDb& db, const QString& sql, qint64 docId, const QList<qint64>& numbers)
{
    // arg() puts nothing but marks into the text; the numbers themselves travel as bound values.
    // The sql therefore needs its own mark for the document ahead of "%1".
    return numbers.isEmpty()
           || db.exec(sql.arg(placeholders(numbers.size())), QVariantList{docId} + variants(numbers));
}

QList<AgreementInfo> rowsOf(const QList<QSqlRecord>& records)
{
    QList<AgreementInfo> rows;
    for (const QSqlRecord& record : records) {
        AgreementInfo row;
        row.fromSqlRecord(record);
        rows << row;
    }
    return rows;
}

// Moves every row of the document from stage `after`+1 on by delta, with the
// stage captions renumbered.
bool shiftStages(SheetDb& db, qint64 docId, int after, int delta)
{
    // The rows are read in full before the first update, so a row that has already moved is not
    // met again under its new stage.
    QList<QSqlRecord> records;
    if (!db.select(QStringLiteral("SELECT * FROM agreements WHERE parent_id=? AND stage>?"), {docId, after},
                   &records))
        return false;
    for (const AgreementInfo& row : rowsOf(records)) {
        // Only a stage row has a number in its name; an approver's name must stay as it is while
        // its stage changes.
        const QString name = row.type == StageRow ? renumberedStageName(row.name, delta) : row.name;
        if (!db.exec(QStringLiteral("UPDATE agreements SET name=?, stage=? WHERE id=?"),
                     {name, row.stage + delta, row.id}))
            return false;
    }
    return true;
}

// Closes the gaps that the deleted stages (sorted, each once) leave: every
// later row moves down by the number of deleted stages below it, its caption
// with it, in one pass over the sheet whatever order the request listed them
// in.
bool closeStages(SheetDb& db, qint64 docId, const QList<qint64>& deleted)
{
    if (deleted.isEmpty())
        return true;
    // Rows below the lowest deleted stage keep their numbers, so they are not read at all. The
    // caller has deleted the stages by now, so what comes back are the rows that remain.
    QList<QSqlRecord> records;
    if (!db.select(QStringLiteral("SELECT * FROM agreements WHERE parent_id=? AND stage>?"),
                   {docId, deleted.first()}, &records))
        return false;
    for (const AgreementInfo& row : rowsOf(records)) {
        // lower_bound gives the count of deleted stages smaller than the row's own, and needs the
        // list sorted for it. With stages 2 and 4 deleted, a row of stage 3 has one below it and
        // becomes 2, and a row of stage 5 has two and becomes 3.
        const int below = int(std::lower_bound(deleted.cbegin(), deleted.cend(), qint64(row.stage)) - deleted.cbegin());
        const QString name = row.type == StageRow ? renumberedStageName(row.name, -below) : row.name;
        if (!db.exec(QStringLiteral("UPDATE agreements SET name=?, stage=? WHERE id=?"),
                     {name, row.stage - below, row.id}))
            return false;
    }
    return true;
}

// The document an attachment row holds; false when the row is not an
// attachment of the request's approver on the request's sheet.
bool attachmentOf(const QSqlRecord& row, const AgreementFileInfo& file, qint64* docId)
{
    // Both ids from the request must match the stored row, so an attachment id cannot be combined
    // with another sheet or approver. On a mismatch docId is left untouched.
    if (row.value(QStringLiteral("parent_doc_id")).toLongLong() != file.parent_doc_id
        || row.value(QStringLiteral("employee_id")).toLongLong() != file.employee_id)
        return false;
    *docId = row.value(QStringLiteral("doc_id")).toLongLong();
    return true;
}

} // namespace

// --- Adding a row ---

CreateAgreementCommmand::CreateAgreementCommmand(const QDomElement& request)
{
    m_row.parent_id = attr(request, "parentId").toLongLong();
    m_row.user_id = attr(request, "userId").toLongLong();
    m_row.type = qint8(attr(request, "type").toInt());
    m_row.name = attr(request, "name");
    m_row.stage = qint16(attr(request, "numStage").toInt());
    m_row.num_in_stage = qint16(attr(request, "numInStage").toInt());
    // Only a stage row takes the version from the request; a row of another type gets version 1.
    m_row.version = m_row.type == StageRow ? qint16(attr(request, "version").toInt()) : 1;
    m_stages = attr(request, "stages").toInt();
}

void CreateAgreementCommmand::execute()
{
    if (!checkSheet(m_row.parent_id, SheetAccess::Edit))
        return;
    // The unit fills in the new id and the final position, and the reply must send those values,
    // so both lambdas share one row instead of holding copies.
    auto row = std::make_shared<AgreeDocInfo>(m_row);
    const qint32 stages = m_stages;
    writeSheet(
        [row, stages](SheetDb& db) {
            // The limit on the sheet's rows is checked inside the unit, before an id is taken or
            // another row is moved.
            if (!hasRoomFor(db, row->parent_id, 1))
                return false;
            // An id of 0 means that none could be had, and the unit stops before it changes a row.
            row->id = db.nextId(QStringLiteral("agreements"));
            if (row->id == 0)
                return false;
            if (row->type == ApproverRow) {
                QList<QSqlRecord> records;
                if (!db.select(QStringLiteral("SELECT * FROM agreements WHERE parent_id=? AND stage=?"),
                               {row->parent_id, int(row->stage)}, &records))
                    return false;
                const QList<AgreementInfo> stage = rowsOf(records);
                // Takes the place after the highest position in the stage: with rows at 0, 1 and 2
                // the new approver gets 3. In a stage without rows it stays at 1.
                if (row->num_in_stage == 1) {
                    for (const AgreementInfo& other : stage)
                        row->num_in_stage = qint16(std::max<int>(row->num_in_stage, other.num_in_stage + 1));
                } else {
                    // Opens a gap at the requested position. Asking for 2 in a stage with
                    // positions 1, 2 and 3 moves the last two to 3 and 4 and leaves the first
                    // alone.
                    for (const AgreementInfo& other : stage) {
                        if (other.num_in_stage >= row->num_in_stage
                            && !db.exec(QStringLiteral("UPDATE agreements SET num_in_stage=? WHERE id=?"),
                                        {other.num_in_stage + 1, other.id}))
                            return false;
                    }
                }
            } else if (row->type == StageRow && row->stage <= stages) {
                // shiftStages moves the stages above its argument, so stage - 1 includes the stage
                // now at this number. Inserting stage 2 into a sheet of three turns the old 2 and
                // 3 into 3 and 4. A number above the client's count is appended and moves nothing.
                if (!shiftStages(db, row->parent_id, row->stage - 1, 1))
                    return false;
            }
            // A new row starts without an answer, whatever the request says.
            row->res_agree = NotSent;
            return db.exec(QStringLiteral("INSERT INTO agreements (id, parent_id, user_id, stage, type, res_agree, "
                                          "name, num_in_stage, version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                           {row->id, row->parent_id, row->user_id, int(row->stage), int(row->type),
                            int(row->res_agree), row->name, int(row->num_in_stage), int(row->version)});
        },
        [this, row] { emit signalSendCmd(socket, CmdCreator::createAgreement(*row)); });
}

// --- Deleting approvers and stages ---

DeleteAgreementsCommand::DeleteAgreementsCommand(const QDomElement& request)
    : m_listsFit(splitList(attr(request, "numStages"), &m_stages) && splitList(attr(request, "idWork"), &m_workers))
    , m_docId(attr(request, "parentDocId").toLongLong())
{
}

void DeleteAgreementsCommand::execute()
{
    // The constructor stops splitting at the first list that is too long, so the lists may be
    // incomplete here and must not be used.
    if (!m_listsFit)
        return fail();
    if (!checkSheet(m_docId, SheetAccess::Edit))
        return;
    // The text lists stay in the members for the reply, while the unit works with numbers. An
    // entry that is not a number fails the request before anything is written.
    QList<qint64> workers;
    QList<qint64> stages;
    if (!toNumbers(m_workers, &workers) || !toNumbers(m_stages, &stages))
        return fail();
    const qint64 docId = m_docId;
    writeSheet(
        [docId, workers, stages](SheetDb& db) mutable {
            QStringList found;
            if (!workers.isEmpty()
                && !db.selectColumn(QStringLiteral("SELECT id FROM agreements WHERE parent_id=? AND id IN (%1)")
                                        .arg(placeholders(workers.size())),
                                    QVariantList{docId} + variants(workers), &found))
                return false;
            // An approver that is not on the sheet: nothing is deleted and
            // nothing renumbered, which would leave two stages of one number.
            if (found.size() != workers.size())
                return false;
            // Attachments refer to their approver by row id, so the ids of the rows in the deleted
            // stages must be read before the DELETE removes those rows.
            QStringList stageRows;
            if (!stages.isEmpty()
                && !db.selectColumn(QStringLiteral("SELECT id FROM agreements WHERE parent_id=? AND stage IN (%1)")
                                        .arg(placeholders(stages.size())),
                                    QVariantList{docId} + variants(stages), &stageRows))
                return false;
            QList<qint64> owners = workers;
            if (!toNumbers(stageRows, &owners))
                return false;

            if (!execOnRows(db, QStringLiteral("DELETE FROM agreements WHERE parent_id=? AND id IN (%1)"), docId,
                            workers)
                || !execOnRows(db, QStringLiteral("DELETE FROM agreements WHERE parent_id=? AND stage IN (%1)"),
                               docId, stages)
                || !execOnRows(db,
                               QStringLiteral("DELETE FROM doc_agreements WHERE parent_doc_id=? AND employee_id IN (%1)"),
                               docId, owners))
                return false;

            // closeStages searches the list by halves and counts its entries, so it must be sorted
            // and free of repeats. With stage 2 listed twice, a row of stage 3 would move down by
            // two and land on 1.
            std::sort(stages.begin(), stages.end());
            stages.erase(std::unique(stages.begin(), stages.end()), stages.end());
            return closeStages(db, docId, stages);
        },
        [this] {
            emit signalSendCmd(socket, CmdCreator::removeAgreements(m_stages.join(QLatin1Char(',')),
                                                                    m_workers.join(QLatin1Char(','))));
        });
}

// --- Comments ---

UpdateCommentAgreementCommand::UpdateCommentAgreementCommand(const QDomElement& request)
{
    m_row.id = attr(request, "id").toLongLong();
    m_row.parent_id = attr(request, "parentId").toLongLong();
    m_row.comments = attr(request, "comments");
}

void UpdateCommentAgreementCommand::execute()
{
    if (!checkSheet(m_row.parent_id, SheetAccess::Edit))
        return;
    const AgreementInfo row = m_row;
    writeSheet(
        [row](SheetDb& db) {
            // The condition on parent_id ties the row to the sheet whose access was checked. An id
            // from another sheet changes no row, and the zero count fails the request.
            int changed = 0;
            return db.exec(QStringLiteral("UPDATE agreements SET comments=? WHERE id=? AND parent_id=?"),
                           {row.comments, row.id, row.parent_id}, &changed)
                   && changed != 0;
        },
        [this] { emit signalSendCmd(socket, CmdCreator::updateDocCommentAgreement(m_row)); });
}

// --- Attachments ---

RemoveDocAgreementCommand::RemoveDocAgreementCommand(const QDomElement& request)
{
    m_file.id = attr(request, "id").toLongLong();
    m_file.parent_doc_id = attr(request, "parentDocId").toLongLong();
    // The request's "parentId" is the approver's row on the sheet, not the document; the document
    // comes in "parentDocId".
    m_file.employee_id = attr(request, "parentId").toLongLong();
}

void RemoveDocAgreementCommand::execute()
{
    if (!checkSheet(m_file.parent_doc_id, SheetAccess::Edit))
        return;
    // The right to delete the attached document is a cache's answer, so it
    // is asked here; the unit then goes on only while the attachment is
    // still the one asked about.
    qint64 attachedDoc = 0;
    {
        SheetDb reader;
        QList<QSqlRecord> records;
        if (!reader.select(QStringLiteral("SELECT * FROM doc_agreements WHERE id=?"), {m_file.id}, &records))
            return fail();
        // No attachment row leaves attachedDoc at 0, and the command goes on, so that an id left
        // over in the approver's file list can still be removed.
        if (!records.isEmpty() && !attachmentOf(records.first(), m_file, &attachedDoc))
            return fail();
    }
    if (attachedDoc != 0 && !checkMayDelete(attachedDoc))
        return;

    const AgreementFileInfo file = m_file;
    // The command outlives execute() from here on: the callback below has to emit finished()
    // itself or pass the ending on to finishOffThread.
    finishLater();
    runSheetUnit(
        [file, attachedDoc](SheetDb& db) {
            QList<QSqlRecord> records;
            // The approver's row must still be on this sheet, since its file list is about to be
            // rewritten.
            if (!db.select(QStringLiteral("SELECT * FROM agreements WHERE id=? AND parent_id=?"),
                           {file.employee_id, file.parent_doc_id}, &records)
                || records.isEmpty())
                return false;
            AgreementInfo approver;
            approver.fromSqlRecord(records.first());

            records.clear();
            if (!db.select(QStringLiteral("SELECT * FROM doc_agreements WHERE id=?"), {file.id}, &records))
                return false;
            qint64 nowAttached = 0;
            if (!records.isEmpty() && !attachmentOf(records.first(), file, &nowAttached))
                return false;
            // The delete right was checked for attachedDoc alone. If the row has since vanished or
            // holds another document, the two values differ and nothing is changed.
            if (nowAttached != attachedDoc)
                return false;

            if (!approver.file_id.isEmpty()) {
                // Compares whole entries: removing 7 from "4,7,17" leaves "4,17".
                QStringList ids = approver.file_id.split(QLatin1Char(','));
                ids.removeAll(QString::number(file.id));
                if (!db.exec(QStringLiteral("UPDATE agreements SET file_id=? WHERE id=?"),
                             {ids.join(QLatin1Char(',')), approver.id}))
                    return false;
            }
            // With no attachment row left, cleaning the file list was all there was to do, and the
            // unit succeeds.
            return records.isEmpty() || db.exec(QStringLiteral("DELETE FROM doc_agreements WHERE id=?"), {file.id});
        },
        [this, attachedDoc](QueuedWrite::Outcome outcome) {
            DocInfo document;
            if (outcome != QueuedWrite::Outcome::Stored) {
                fail();
            } else if (attachedDoc != 0 && DocumentsCache::instance()->getDocument(attachedDoc, document)) {
                // The deletion waits for its own write: on a worker, never here.
                auto attached = QSharedPointer<DocInfo>::create(document);
                // The document is deleted only after the unit is stored, so a failed unit leaves
                // it in place. The reply waits for the worker as well.
                finishOffThread<bool>(OffThread::Change, [attached] { return DocMgr::deleteDocumentsWithoutHistory({attached}); },
                                      [this](const bool&) {
                                          emit signalSendCmd(socket, CmdCreator::removeDocAgreement(m_file));
                                      });
                // Returns before the finished() below, because the worker still has to run and the
                // reply is yet to be sent.
                return;
            } else {
                emit signalSendCmd(socket, CmdCreator::removeDocAgreement(m_file));
            }
            emit finished();
        });
}

// --- Stage versions ---

ChangeVersionStageAgreementCommand::ChangeVersionStageAgreementCommand(const QDomElement& request)
{
    m_row.id = attr(request, "id").toLongLong();
    m_row.parent_id = attr(request, "parentId").toLongLong();
    m_row.stage = qint16(attr(request, "stage").toInt());
    m_row.version = qint16(attr(request, "version").toInt());
}

void ChangeVersionStageAgreementCommand::execute()
{
    if (!checkSheet(m_row.parent_id, SheetAccess::Edit))
        return;
    const AgreementInfo row = m_row;
    writeSheet(
        [row](SheetDb& db) {
            int changed = 0;
            // The condition on type keeps the id of an approver's row from taking a version; such
            // a request changes no row and fails.
            return db.exec(QStringLiteral("UPDATE agreements SET version=? WHERE id=? AND parent_id=? AND type=?"),
                           {int(row.version), row.id, row.parent_id, int(StageRow)}, &changed)
                   && changed != 0;
        },
        [this] { emit signalSendCmd(socket, CmdCreator::changeVersionStageAgreement(m_row)); });
}
