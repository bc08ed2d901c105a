#include "Commands/AgreementCommands/sheetcommands.h"

#include "Cache/documentscache.h"
#include "CmdCreator/agreementreplies.h"
#include "DocMgr/docmgr.h"
#include "agreements/agreementsheet.h"
#include "agreements/sheetdb.h"

#include <QSqlRecord>
#include <QVariant>

#include <algorithm>

using namespace AgreementSheet;

namespace {

QString attr(const QDomElement& request, const char* name)
{
    return request.attribute(QLatin1String(name));
}

// "?,?,?" for n values.
QString placeholders(int n)
{
    QStringList marks;
    for (int i = 0; i < n; ++i)
        marks << QStringLiteral("?");
    return marks.join(QLatin1Char(','));
}

QVariantList variants(const QList<qint64>& numbers)
{
    QVariantList values;
    for (qint64 number : numbers)
        values << number;
    return values;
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
    QList<QSqlRecord> records;
    if (!db.select(QStringLiteral("SELECT * FROM agreements WHERE parent_id=? AND stage>?"), {docId, after},
                   &records))
        return false;
    for (const AgreementInfo& row : rowsOf(records)) {
        const QString name = row.type == StageRow ? renumberedStageName(row.name, delta) : row.name;
        if (!db.exec(QStringLiteral("UPDATE agreements SET name=?, stage=? WHERE id=?"),
                     {name, row.stage + delta, row.id}))
            return false;
    }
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
    m_row.version = m_row.type == StageRow ? qint16(attr(request, "version").toInt()) : 1;
    m_stages = attr(request, "stages").toInt();
}

void CreateAgreementCommmand::execute()
{
    if (!checkSheet(m_row.parent_id, SheetAccess::Edit))
        return;
    SheetDb db;
    if (!db.begin())
        return fail();
    m_row.id = db.nextId(QStringLiteral("agreements"));
    if (m_row.id == 0)
        return fail();
    if (m_row.type == ApproverRow) {
        QList<QSqlRecord> records;
        if (!db.select(QStringLiteral("SELECT * FROM agreements WHERE parent_id=? AND stage=?"),
                       {m_row.parent_id, int(m_row.stage)}, &records))
            return fail();
        const QList<AgreementInfo> stage = rowsOf(records);
        if (m_row.num_in_stage == 1) {
            for (const AgreementInfo& row : stage)
                m_row.num_in_stage = qint16(std::max<int>(m_row.num_in_stage, row.num_in_stage + 1));
        } else {
            for (const AgreementInfo& row : stage) {
                if (row.num_in_stage >= m_row.num_in_stage
                    && !db.exec(QStringLiteral("UPDATE agreements SET num_in_stage=? WHERE id=?"),
                                {row.num_in_stage + 1, row.id}))
                    return fail();
            }
        }
    } else if (m_row.type == StageRow && m_row.stage <= m_stages) {
        if (!shiftStages(db, m_row.parent_id, m_row.stage - 1, 1))
            return fail();
    }
    m_row.res_agree = NotSent;
    if (!db.exec(QStringLiteral("INSERT INTO agreements (id, parent_id, user_id, stage, type, res_agree, name, "
                                "num_in_stage, version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 {m_row.id, m_row.parent_id, m_row.user_id, int(m_row.stage), int(m_row.type), int(m_row.res_agree),
                  m_row.name, int(m_row.num_in_stage), int(m_row.version)})
        || !db.commit())
        return fail();
    emit signalSendCmd(socket, CmdCreator::createAgreement(m_row));
}

// --- Deleting approvers and stages ---

DeleteAgreementsCommand::DeleteAgreementsCommand(const QDomElement& request)
    : m_stages(splitList(attr(request, "numStages")))
    , m_workers(splitList(attr(request, "idWork")))
    , m_docId(attr(request, "parentDocId").toLongLong())
{
}

void DeleteAgreementsCommand::execute()
{
    if (!checkSheet(m_docId, SheetAccess::Edit))
        return;
    QList<qint64> workers;
    QList<qint64> stages;
    if (!toNumbers(m_workers, &workers) || !toNumbers(m_stages, &stages))
        return fail();
    SheetDb db;
    if (!db.begin())
        return fail();

    QStringList found;
    if (!workers.isEmpty()
        && !db.selectColumn(
            QStringLiteral("SELECT id FROM agreements WHERE parent_id=? AND id IN (%1)").arg(placeholders(workers.size())),
            QVariantList{m_docId} + variants(workers), &found))
        return fail();
    // An approver that is not on the sheet: nothing is deleted and nothing
    // renumbered, which would leave two stages of one number.
    if (found.size() != workers.size())
        return fail();
    QStringList stageRows;
    if (!stages.isEmpty()
        && !db.selectColumn(QStringLiteral("SELECT id FROM agreements WHERE parent_id=? AND stage IN (%1)")
                                .arg(placeholders(stages.size())),
                            QVariantList{m_docId} + variants(stages), &stageRows))
        return fail();
    QList<qint64> owners = workers;
    if (!toNumbers(stageRows, &owners))
        return fail();

    if (!workers.isEmpty()
        && !db.exec(QStringLiteral("DELETE FROM agreements WHERE parent_id=? AND id IN (%1)")
                        .arg(placeholders(workers.size())),
                    QVariantList{m_docId} + variants(workers)))
        return fail();
    if (!stages.isEmpty()
        && !db.exec(QStringLiteral("DELETE FROM agreements WHERE parent_id=? AND stage IN (%1)")
                        .arg(placeholders(stages.size())),
                    QVariantList{m_docId} + variants(stages)))
        return fail();
    if (!owners.isEmpty()
        && !db.exec(QStringLiteral("DELETE FROM doc_agreements WHERE parent_doc_id=? AND employee_id IN (%1)")
                        .arg(placeholders(owners.size())),
                    QVariantList{m_docId} + variants(owners)))
        return fail();

    // Closing from the highest stage down keeps the numbers consecutive
    // whatever order the request lists them in.
    std::sort(stages.begin(), stages.end());
    stages.erase(std::unique(stages.begin(), stages.end()), stages.end());
    for (auto stage = stages.crbegin(); stage != stages.crend(); ++stage) {
        if (!shiftStages(db, m_docId, int(*stage), -1))
            return fail();
    }
    if (!db.commit())
        return fail();
    emit signalSendCmd(socket, CmdCreator::removeAgreements(m_stages.join(QLatin1Char(',')),
                                                            m_workers.join(QLatin1Char(','))));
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
    SheetDb db;
    int changed = 0;
    if (!db.begin()
        || !db.exec(QStringLiteral("UPDATE agreements SET comments=? WHERE id=? AND parent_id=?"),
                    {m_row.comments, m_row.id, m_row.parent_id}, &changed)
        || changed == 0 || !db.commit())
        return fail();
    emit signalSendCmd(socket, CmdCreator::updateDocCommentAgreement(m_row));
}

// --- Attachments ---

RemoveDocAgreementCommand::RemoveDocAgreementCommand(const QDomElement& request)
{
    m_file.id = attr(request, "id").toLongLong();
    m_file.parent_doc_id = attr(request, "parentDocId").toLongLong();
    m_file.employee_id = attr(request, "parentId").toLongLong();
}

void RemoveDocAgreementCommand::execute()
{
    if (!checkSheet(m_file.parent_doc_id, SheetAccess::Edit))
        return;
    SheetDb db;
    if (!db.begin())
        return fail();
    QList<QSqlRecord> records;
    if (!db.select(QStringLiteral("SELECT * FROM agreements WHERE id=? AND parent_id=?"),
                   {m_file.employee_id, m_file.parent_doc_id}, &records)
        || records.isEmpty())
        return fail();
    AgreementInfo approver;
    approver.fromSqlRecord(records.first());

    records.clear();
    if (!db.select(QStringLiteral("SELECT * FROM doc_agreements WHERE id=?"), {m_file.id}, &records))
        return fail();
    qint64 attachedDoc = 0;
    if (!records.isEmpty()) {
        const QSqlRecord& row = records.first();
        // Only an attachment of this approver on this document's sheet.
        if (row.value(QStringLiteral("parent_doc_id")).toLongLong() != m_file.parent_doc_id
            || row.value(QStringLiteral("employee_id")).toLongLong() != m_file.employee_id)
            return fail();
        attachedDoc = row.value(QStringLiteral("doc_id")).toLongLong();
    }
    if (attachedDoc != 0 && !checkMayDelete(attachedDoc))
        return;

    if (!approver.file_id.isEmpty()) {
        QStringList ids = approver.file_id.split(QLatin1Char(','));
        ids.removeAll(QString::number(m_file.id));
        if (!db.exec(QStringLiteral("UPDATE agreements SET file_id=? WHERE id=?"),
                     {ids.join(QLatin1Char(',')), approver.id}))
            return fail();
    }
    if (!records.isEmpty() && !db.exec(QStringLiteral("DELETE FROM doc_agreements WHERE id=?"), {m_file.id}))
        return fail();
    if (!db.commit())
        return fail();

    DocInfo document;
    if (attachedDoc != 0 && DocumentsCache::instance()->getDocument(attachedDoc, document))
        DocMgr::deleteDocumentsWithoutHistory({QSharedPointer<DocInfo>::create(document)});
    emit signalSendCmd(socket, CmdCreator::removeDocAgreement(m_file));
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
    SheetDb db;
    int changed = 0;
    if (!db.begin()
        || !db.exec(QStringLiteral("UPDATE agreements SET version=? WHERE id=? AND parent_id=? AND type=?"),
                    {int(m_row.version), m_row.id, m_row.parent_id, int(StageRow)}, &changed)
        || changed == 0 || !db.commit())
        return fail();
    emit signalSendCmd(socket, CmdCreator::changeVersionStageAgreement(m_row));
}
