// The documents cache: rows of cumulative statements.
#include "Cache/documentscache.h"

#include "Cache/documentsloader.h"

#include <QSet>
#include <QVariant>

#include <algorithm>
#include <functional>

namespace {

// Given as a statement id, it makes the row lookup and the search go through all statements, and
// makes the removal look for the statement that holds the first row.
const qint64 kEveryStatement = -1;
// These two are values of type_version. A changed row sits beside the current rows of its estimate
// in the same statement, and the listings decide which of them to show.
const qint8 kChangedRow = -1;
const qint8 kCurrentRow = 0;

// One field of a row as the update and the search name it. The two name
// seven of the fields differently; a null name is not accepted there.
struct RowField
{
    // Null for a field that an update may not set; fieldNamed passes over it.
    const char* updateName;
    const char* searchName;
    std::function<void(CumulStatementInfo&, const QVariant&)> set;
    std::function<bool(const CumulStatementInfo&, const QVariant&)> equals;
};

// Integers arrive as any number and are narrowed to the field's width;
// comparisons widen the field with its sign.
template<typename T>
RowField number(const char* updateName, const char* searchName, T CumulStatementInfo::*member)
{
    // Narrowing wraps on the usual platforms: 70000 set into a qint16 field is stored as 4464. A
    // value that does not convert to a number is stored as 0.
    return {updateName, searchName,
            [member](CumulStatementInfo& row, const QVariant& value) { row.*member = T(value.toLongLong()); },
            [member](const CumulStatementInfo& row, const QVariant& value) {
                // The searched value is not narrowed, so a search for 70000 does not find the row
                // that stored it as 4464.
                return qint64(row.*member) == value.toLongLong();
            }};
}

// QString's comparison is exact and case-sensitive, but treats a null and an empty string as
// equal.
RowField text(const char* updateName, const char* searchName, QString CumulStatementInfo::*member)
{
    return {updateName, searchName,
            [member](CumulStatementInfo& row, const QVariant& value) { row.*member = value.toString(); },
            [member](const CumulStatementInfo& row, const QVariant& value) {
                return row.*member == value.toString();
            }};
}

RowField text(const char* name, QString CumulStatementInfo::*member)
{
    return text(name, name, member);
}

const QList<RowField>& rowFields()
{
    using R = CumulStatementInfo;
    // Built once, on the first call, and constant afterwards, so the pointers fieldNamed returns
    // into it stay valid. The id has no update name because rows are keyed by it within their
    // statement: a changed id would no longer agree with its key.
    static const QList<RowField> fields{
        number<qint64>(nullptr, "id", &R::id),
        number<qint64>("smet_id", "smet_id", &R::smet_id),
        number<qint64>("doc_id", "doc_id", &R::doc_id),
        number<qint16>("version", "version", &R::version),
        number<qint8>("type", "type", &R::type),
        number<qint64>("project_item_id", "project_item_id", &R::project_item_id),
        number<qint16>("project_item_vers", "project_item_vers", &R::project_item_vers),
        number<qint8>("type_version", "type_version", &R::type_version),
        number<qint16>("col_number_main", "col_number_main", &R::col_number_main),
        number<qint16>("col_number_secondary", "col_number_secondary", &R::col_number_secondary),
        text("name_invest", &R::name_invest),
        text("name_works", &R::name_works),
        text("num_task", &R::num_task),
        text("date_assignment", &R::date_assignment),
        text("grounding", &R::grounding),
        text("prj_est_number", "prj_estimate_number", &R::project_estimate_number),
        text("prj_est_cost", "prj_estimate_cost", &R::project_estimate_cost),
        number<qint16>("prj_num_points", "prj_num_points", &R::project_number_points),
        text("prj_date_issue", &R::project_date_issue),
        text("date_get_paper", &R::date_get_paper),
        text("date_get_electr", &R::date_get_electr),
        text("conclusion", &R::conclusion),
        text("state_num_date", &R::state_num_date),
        text("state_date_get", &R::state_date_get),
        text("norm_est_number", &R::norm_est_number),
        number<qint16>("norm_number_points", "norm_number_points", &R::norm_number_points),
        text("norm_est_cost", &R::norm_estimate_cost),
        text("norm_mat_cost", &R::norm_mat_cost),
        text("norm_date_issue", &R::norm_date_issue),
        text("contr_est_number", &R::contr_est_number),
        text("contr_contract_number", &R::contr_contract_number),
        text("contr_est_cost", &R::contr_estimate_cost),
        text("contr_date_ref_agree", &R::contr_date_ref_agree),
        text("contr_date_agree", &R::contr_date_agree),
        text("contr_date_issue", &R::contr_date_issue),
        text("contr_tender_coeff", &R::contr_tender_coeff),
        text("executor", &R::executor),
        text("manager", &R::manager),
        text("contractor", &R::contractor),
        text("designer", &R::designer),
        text("design_organize", &R::design_organize),
        text("constructor", &R::constructor),
        text("remarks", &R::remarks),
        number<qint8>("is_show", "is_show", &R::is_show),
    };
    return fields;
}

// The two name sets are not interchangeable: "prj_est_cost" is found for an update, while a search
// has to ask for "prj_estimate_cost". An unknown name gives null, which the update skips and the
// search treats as a mismatch.
const RowField* fieldNamed(const QString& name, bool forSearch)
{
    for (const RowField& field : rowFields()) {
        const char* own = forSearch ? field.searchName : field.updateName;
        if (own && name == QLatin1String(own))
            return &field;
    }
    return nullptr;
}

// All the conditions must hold, and an empty list of fields matches any row. The values are read
// by the index of the field, so the caller must have checked that both lists have the same length.
bool matches(const CumulStatementInfo& row, const QStringList& fields, const QVariantList& values)
{
    for (int i = 0; i < fields.size(); ++i) {
        const RowField* field = fieldNamed(fields.at(i), true);
        if (!field || !field->equals(row, values.at(i)))
            return false;
    }
    return true;
}

// Cached rows are changed in place under the data mutex, so the listings hand out copies that can
// be read after the mutex is let go.
QSharedPointer<CumulStatementInfo> copyOf(const QSharedPointer<CumulStatementInfo>& row)
{
    return CumulStatementInfo::copyFromNode(row);
}

} // namespace

// Returns the cached row itself, not a copy, or null if there is none. The caller must hold the
// data mutex for as long as it uses the row.
QSharedPointer<CumulStatementInfo> DocumentsCache::storedRowNoLock(qint64 rowId, qint64 statementId) const
{
    if (statementId == kEveryStatement) {
        for (const StatementRows& rows : content.cumulStatementRows) {
            if (rows.contains(rowId))
                return rows.value(rowId);
        }
        return {};
    }
    // An unknown statement gives an empty set of rows, and an unknown row a null pointer, so
    // neither needs a test of its own.
    return content.cumulStatementRows.value(statementId).value(rowId);
}

void DocumentsCache::updateCumulativeStatement(const QStringList& fields, const QVariantList& values,
                                               qint64 rowId, qint64 statementId)
{
    // Names and values are paired by position, so lists of unequal length drop the whole update
    // before any field is set.
    if (fields.size() != values.size())
        return;
    DataLock lock;
    const QSharedPointer<CumulStatementInfo> row = storedRowNoLock(rowId, statementId);
    if (!row)
        return;
    for (int i = 0; i < fields.size(); ++i) {
        // An unknown name is skipped and the other fields are still set. The write goes through
        // the shared pointer, straight into the cached row.
        if (const RowField* field = fieldNamed(fields.at(i), false))
            field->set(*row, values.at(i));
    }
}

void DocumentsCache::findCumulativeStatementRows(RowList& found, const QStringList& fields,
                                                 const QVariantList& values, qint64 statementId) const
{
    DataLock lock;
    findCumulativeStatementRowsNoLock(found, fields, values, statementId);
}

// Adds copies of the matching rows to found without clearing it, so the results of several
// searches can be gathered in one list. The caller holds the data mutex.
void DocumentsCache::findCumulativeStatementRowsNoLock(RowList& found, const QStringList& fields,
                                                       const QVariantList& values, qint64 statementId) const
{
    if (fields.size() != values.size())
        return;
    if (statementId == kEveryStatement) {
        // Calls itself once for each statement, with that statement's own id.
        for (auto it = content.cumulStatementRows.cbegin(); it != content.cumulStatementRows.cend(); ++it)
            findCumulativeStatementRowsNoLock(found, fields, values, it.key());
        return;
    }
    const auto statement = content.cumulStatementRows.constFind(statementId);
    if (statement == content.cumulStatementRows.cend())
        return;
    for (const QSharedPointer<CumulStatementInfo>& row : *statement) {
        if (matches(*row, fields, values))
            found.append(copyOf(row));
    }
}

void DocumentsCache::getCumulativeStatementRow(CumulStatementInfo& row, qint64 rowId, qint64 statementId) const
{
    DataLock lock;
    const QSharedPointer<CumulStatementInfo> stored = storedRowNoLock(rowId, statementId);
    // If the row is not cached, the caller's record keeps what it held.
    if (stored)
        row = *stored;
}

bool DocumentsCache::hasCumulativeStatementRow(const QString& grounding, const QString& estimateNumber) const
{
    DataLock lock;
    for (const StatementRows& rows : content.cumulStatementRows) {
        for (const QSharedPointer<CumulStatementInfo>& row : rows) {
            // Neither a changed row nor a text row counts as a use of the number. Both the
            // grounding and the section number must agree, in any one statement.
            if (row->type_version != kChangedRow && row->type != CumulStatementInfo::TextRow
                && row->grounding == grounding && row->sectionNumber() == estimateNumber)
                return true;
        }
    }
    return false;
}

bool DocumentsCache::hasCumulativeStatementChanges(qint64 statementId) const
{
    DataLock lock;
    return hasCumulativeStatementChangesNoLock(statementId);
}

bool DocumentsCache::hasCumulativeStatementChangesNoLock(qint64 statementId) const
{
    // While loadingStatementRows is set, the answer comes from the rows it points to and not from
    // the rows in content.
    const QHash<qint64, StatementRows>& all = loadingStatementRows ? *loadingStatementRows : content.cumulStatementRows;
    const StatementRows rows = all.value(statementId);
    // For a statement with no rows any_of gives false, so an unknown statement counts as
    // unchanged.
    return std::any_of(rows.cbegin(), rows.cend(),
                       [](const QSharedPointer<CumulStatementInfo>& row) { return row->type_version == kChangedRow; });
}

DocumentsCache::RowList DocumentsCache::getChangedCumulativeStatementRows(qint64 statementId) const
{
    DataLock lock;
    RowList changed;
    for (const QSharedPointer<CumulStatementInfo>& row : content.cumulStatementRows.value(statementId)) {
        if (row->type != CumulStatementInfo::TextRow && row->type_version == kChangedRow)
            changed.append(copyOf(row));
    }
    return changed;
}

void DocumentsCache::getCumulativeStatementNumbers(QList<QPair<QString, QString>>& numbers) const
{
    DataLock lock;
    for (const StatementRows& rows : content.cumulStatementRows) {
        for (const QSharedPointer<CumulStatementInfo>& row : rows) {
            if (row->type_version != kChangedRow)
                numbers.append({row->sectionNumber(), row->grounding});
        }
    }
}

// Orders by the main number, then the secondary: (2, 9) comes before (3, 1). Rows equal in both
// have no fixed order between them, as std::sort is not stable.
bool DocumentsCache::lessByColumnNumbers(const QSharedPointer<CumulStatementInfo>& a,
                                         const QSharedPointer<CumulStatementInfo>& b)
{
    if (a->col_number_main != b->col_number_main)
        return a->col_number_main < b->col_number_main;
    return a->col_number_secondary < b->col_number_secondary;
}

// Text rows always show; current rows when shown; changed rows when shown
// and unlike every shown current row of their estimate.
void DocumentsCache::getCumulativeStatementColumns(qint64 statementId, RowList& rows, bool allRows) const
{
    RowList shown;
    {
        DataLock lock;
        const StatementRows stored = content.cumulStatementRows.value(statementId);
        // With allRows nothing is filtered, and the rows are added in the container's order,
        // unsorted.
        if (allRows) {
            for (const QSharedPointer<CumulStatementInfo>& row : stored)
                rows.append(copyOf(row));
            return;
        }
        // The rows are split up first because a changed row can be judged only when all the shown
        // current rows of its estimate are known, and the container may give them in any order.
        RowList current;
        RowList changed;
        for (const QSharedPointer<CumulStatementInfo>& row : stored) {
            if (row->type == CumulStatementInfo::TextRow)
                shown.append(copyOf(row));
            else if (row->type_version == kCurrentRow)
                current.append(row);
            else if (row->type_version == kChangedRow)
                changed.append(row);
        }
        // Holds the cached rows themselves, which is why the comparison below stays under the
        // lock. Say estimate 5 has a current and a changed row with the same content, both with
        // is_show 1: only the current one is listed. If the current row has is_show 0, it is not
        // entered here, and the changed row is listed instead.
        QHash<qint64, RowList> shownCurrentByEstimate;
        for (const QSharedPointer<CumulStatementInfo>& row : qAsConst(current)) {
            if (row->is_show == 0)
                continue;
            shown.append(copyOf(row));
            shownCurrentByEstimate[row->doc_id].append(row);
        }
        for (const QSharedPointer<CumulStatementInfo>& row : qAsConst(changed)) {
            if (row->is_show == 1 && !DocMgr::containsSameCumulRow(shownCurrentByEstimate.value(row->doc_id), *row))
                shown.append(copyOf(row));
        }
    }
    // Sorted after the mutex is let go, since the list holds only copies. Rows the caller already
    // had in its list keep their places in front.
    std::sort(shown.begin(), shown.end(), lessByColumnNumbers);
    rows.append(shown);
}

void DocumentsCache::getEstimateRowsInStatement(RowList& rows, qint64 estimateId, qint64 statementId) const
{
    const QStringList fields{QStringLiteral("doc_id"), QStringLiteral("type_version")};
    RowList found;
    {
        // Both searches run under one hold, so the current and the changed rows come from one
        // state.
        DataLock lock;
        findCumulativeStatementRowsNoLock(found, fields, {estimateId, kCurrentRow}, statementId);
        RowList changed;
        findCumulativeStatementRowsNoLock(changed, fields, {estimateId, kChangedRow}, statementId);
        // Taken before any changed row is added to found, so that changed rows are compared with
        // the current ones only and not with each other. Unlike getCumulativeStatementColumns,
        // is_show plays no part here.
        const RowList current = found;
        for (const QSharedPointer<CumulStatementInfo>& row : qAsConst(changed)) {
            if (!DocMgr::containsSameCumulRow(current, *row))
                found.append(row);
        }
    }
    std::sort(found.begin(), found.end(), lessByColumnNumbers);
    rows.append(found);
}

// Sets the estimate's statement id to 0, the value getCumulStatementEstimates requires of an
// estimate that can join a statement. An estimate that is not cached is passed over. The caller
// holds the data mutex.
void DocumentsCache::clearStatementOfEstimateNoLock(qint64 estimateId)
{
    const auto estimate = content.documents.find(estimateId);
    if (estimate != content.documents.end())
        estimate->cumul_statement_id = 0;
}

void DocumentsCache::addCumulativeStatement(const QSharedPointer<CumulStatementInfo>& row, qint64 statementId)
{
    DataLock lock;
    // Creates the statement's entry if this is its first row, and replaces a row with the same id.
    // The pointer itself is stored, so the cache and the caller share the row.
    content.cumulStatementRows[statementId].insert(row->id, row);
    const auto estimate = content.documents.find(row->doc_id);
    if (estimate != content.documents.end())
        estimate->cumul_statement_id = statementId;
}

void DocumentsCache::removeCumulativeStatementRows(const QList<qint64>& rowIds, qint64 statementId)
{
    // The search for the statement below reads the first id, which an empty list does not have.
    if (rowIds.isEmpty())
        return;
    DataLock lock;
    if (statementId == kEveryStatement) {
        for (auto it = content.cumulStatementRows.cbegin(); it != content.cumulStatementRows.cend(); ++it) {
            // The first id alone picks the statement, and the other ids are then looked for only
            // there. If no statement holds it, the id stays kEveryStatement and the lookup below
            // ends the call.
            if (it->contains(rowIds.first())) {
                statementId = it.key();
                break;
            }
        }
    }
    const auto statement = content.cumulStatementRows.find(statementId);
    if (statement == content.cumulStatementRows.end())
        return;
    QSet<qint64> estimates;
    for (qint64 rowId : rowIds) {
        // An id that is unknown or repeated gives a null pointer and is ignored.
        const QSharedPointer<CumulStatementInfo> row = statement->take(rowId);
        if (row)
            estimates.insert(row->doc_id);
    }
    // An estimate stays tied to the statement while any row of it is left
    // there (a dropped duplicate or previous row does not untie it).
    for (const QSharedPointer<CumulStatementInfo>& row : qAsConst(*statement))
        estimates.remove(row->doc_id);
    for (qint64 estimate : qAsConst(estimates))
        clearStatementOfEstimateNoLock(estimate);
}

void DocumentsCache::removeCumulativeStatement(qint64 statementId)
{
    DataLock lock;
    const auto statement = content.cumulStatementRows.constFind(statementId);
    if (statement == content.cumulStatementRows.cend())
        return;
    for (const QSharedPointer<CumulStatementInfo>& row : *statement)
        clearStatementOfEstimateNoLock(row->doc_id);
    // Comes after the walk, because the iterator and the rows it leads to belong to this entry.
    content.cumulStatementRows.remove(statementId);
}
