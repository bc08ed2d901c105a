// The document manager: the rows of cumulative statements.
//
// Every operation decides from the documents cache, changes it at once and
// appends the same change to the caller's SQL group, in the same order, so
// the file goes through the cache's sequence of changes. Rows are read as
// copies through the cache's locking readers; a record handed around here
// never points into the cache.
#include "DocMgr/docmgr.h"

#include "Cache/cacherefresh.h"
#include "Cache/documentscache.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <functional>

namespace {

using DocMgr::CumulRow;
using DocMgr::CumulRows;
using Row = CumulStatementInfo;

// Goes to the cache in place of a statement id when the caller wants the rows of all statements,
// or has just a row id, as in writeRow.
const qint64 kEveryStatement = -1;
// The numeric order of the three states is relied on: code tests type_version <= kCurrentRow to
// mean "already applied" and sorts descending to meet pending rows first. applyPendingRows moves
// rows down this scale, from 1 to 0 and from 0 to -1.
const qint8 kPreviousRow = -1;
const qint8 kCurrentRow = 0;
const qint8 kPendingRow = 1;
const QString kTable = QStringLiteral("cumulative_statements");
// Stored inside the number cells and searched for with contains(), so this text is both caption
// and marker: rows marked under another wording would no longer be recognised as annulled.
const QString kAnnulled = QStringLiteral("аннулирован");

DocumentsCache* cache()
{
    return DocumentsCache::instance();
}

// Every row of the statement in ascending id.
CumulRows statementRows(qint64 smetId)
{
    CumulRows rows;
    cache()->getCumulativeStatementColumns(smetId, rows, true);
    return rows;
}

// Every row of every statement; rows of one statement in ascending id.
CumulRows everyRow()
{
    CumulRows rows;
    cache()->findCumulativeStatementRows(rows, {}, {}, kEveryStatement);
    return rows;
}

// Keeps the order of the input and shares its records instead of copying them: a field changed
// through the result is also changed in the list passed in.
CumulRows select(const CumulRows& rows, const std::function<bool(const Row&)>& test)
{
    CumulRows found;
    for (const CumulRow& row : rows) {
        if (test(*row))
            found << row;
    }
    return found;
}

// Yields a null pointer when nothing matches, which callers test as a bool. On a list from
// statementRows the match is the one with the lowest id.
CumulRow first(const CumulRows& rows, const std::function<bool(const Row&)>& test)
{
    for (const CumulRow& row : rows) {
        if (test(*row))
            return row;
    }
    return {};
}

// createConnection and breakConnection refuse to work while this holds, because they move and
// overwrite rows in place.
bool hasPendingRow(qint64 smetId)
{
    return bool(first(statementRows(smetId), [](const Row& r) { return r.type_version == kPendingRow; }));
}

// Needed where two variables must start from the same row and then change independently; assigning
// a CumulRow would only share the record.
CumulRow copyOf(const CumulRow& row)
{
    return CumulStatementInfo::copyFromNode(row);
}

// The latest row (highest version) of a document in the statement.
CumulRow latestRowOf(qint64 smetId, qint64 docId)
{
    CumulRow latest;
    for (const CumulRow& row : statementRows(smetId)) {
        // The strict comparison keeps the row with the lowest id when two rows have the same
        // version. The result is null when the document has no row here.
        if (row->doc_id == docId && (!latest || row->version > latest->version))
            latest = row;
    }
    return latest;
}

// Builds three lines: the old number, the marker, and the replacing number in brackets. Old number
// 12 replaced by 15 gives "12", the marker, "(15)". The three-argument arg() substitutes in one
// pass, so a percent sign inside a number is not taken for a placeholder.
QString annulledCaption(const QString& text, const QString& number)
{
    return QStringLiteral("%1\n%2\n(%3)").arg(text, kAnnulled, number);
}

// The cache knows the obosn column by the record's name.
QStringList cacheNames(const QStringList& sqlNames)
{
    // Order and length stay the same, since the values are matched to the names by position.
    QStringList names = sqlNames;
    for (QString& name : names) {
        if (name == QLatin1String("obosn"))
            name = QStringLiteral("grounding");
    }
    return names;
}

QString idCondition(qint64 id)
{
    return QStringLiteral("id=%1").arg(id);
}

// The single place where a row's cells change on both sides: the UPDATE is queued and the cache is
// changed at once. Names are SQL column names, parallel to values, and are translated for the
// cache here. A record the caller holds is not touched, so its old values can still be used
// afterwards.
void writeRow(qint64 rowId, const QStringList& names, const QVariantList& values, SqlGroupCommand* group)
{
    if (names.isEmpty())
        return;
    group->addCommand(new SqlUpdateCommand(kTable, names, values, idCondition(rowId)));
    cache()->updateCumulativeStatement(cacheNames(names), values, rowId, kEveryStatement);
}

void writeField(qint64 rowId, const QString& name, const QVariant& value, SqlGroupCommand* group)
{
    writeRow(rowId, QStringList{name}, QVariantList{value}, group);
}

// Changes nothing in the cache. Whoever calls this must make the matching cache change itself, or
// the file and the cache drift apart.
void execute(const QString& sql, SqlGroupCommand* group)
{
    group->addCommand(new SqlExecCommand(sql));
}

// Removes one row by id and leaves the document's tie to the statement alone; untieEstimate does
// that part.
void deleteRow(const Row& row, SqlGroupCommand* group)
{
    execute(QStringLiteral("DELETE FROM cumulative_statements WHERE id=%1").arg(row.id), group);
    cache()->removeCumulativeStatementRows({row.id}, row.smet_id);
}

// Zero in cumul_statement_id means that the document belongs to no statement.
void untieEstimate(qint64 docId, SqlGroupCommand* group)
{
    group->addCommand(new SqlUpdateCommand(QStringLiteral("documents"), QStringLiteral("cumul_statement_id"), 0,
                                           idCondition(docId)));
}

// Adds delta to the main number of every row of the statement that test
// picks, in the cache; the caller has queued the matching statement.
void shiftMainInCache(qint64 smetId, int delta, const std::function<bool(const Row&)>& test)
{
    // The rows are picked before the first one is changed, so each is tested against its old
    // number and shifted once. The test must state the same condition as the WHERE clause of the
    // queued UPDATE.
    for (const CumulRow& row : select(statementRows(smetId), test)) {
        cache()->updateCumulativeStatement({QStringLiteral("col_number_main")}, {row->col_number_main + delta},
                                           row->id, smetId);
    }
}

// Hangs the row under the document projectItem and gives it a place in that document's column; the
// three cells belong together and are written in one statement.
void setPosition(const Row& row, qint64 projectItem, int main, int secondary, SqlGroupCommand* group)
{
    writeRow(row.id,
             {QStringLiteral("project_item_id"), QStringLiteral("col_number_main"),
              QStringLiteral("col_number_secondary")},
             {projectItem, main, secondary}, group);
}

// Zero both for a column without rows and for one that holds just the head, so the next free place
// is the result plus one either way.
int largestSecondaryIn(qint64 smetId, int main)
{
    int largest = 0;
    for (const CumulRow& row : statementRows(smetId)) {
        if (row->col_number_main == main)
            largest = qMax(largest, int(row->col_number_secondary));
    }
    return largest;
}

// The pointer leads into the given record, so writing through it changes that copy alone; a
// writeField or an insert has to follow. Note that column prj_est_number lives in the member
// project_estimate_number. Any other column gives null.
QString* numberField(Row& row, const QString& column)
{
    if (column == QLatin1String("norm_est_number"))
        return &row.norm_est_number;
    if (column == QLatin1String("contr_est_number"))
        return &row.contr_est_number;
    if (column == QLatin1String("prj_est_number"))
        return &row.project_estimate_number;
    return nullptr;
}

// The cleared cells of a detached part: normative for kind 2, else contractor.
void clearedPart(int kind, QStringList& names, QVariantList& values)
{
    if (kind == Row::Normative)
        CumulStatementInfo::normFieldsToSql(names, values);
    else
        CumulStatementInfo::contractFieldsToSql(names, values);
}

// The file gets one UPDATE for all ids while the cache is changed row by row. An empty row list or
// an empty name list queues nothing.
void writeRows(const CumulRows& rows, const QStringList& names, const QVariantList& values,
               SqlGroupCommand* group)
{
    if (rows.isEmpty() || names.isEmpty())
        return;
    QStringList ids;
    for (const CumulRow& row : rows)
        ids << QString::number(row->id);
    group->addCommand(new SqlUpdateCommand(kTable, names, values, QStringLiteral("id IN (%1)").arg(ids.join(','))));
    for (const CumulRow& row : rows)
        cache()->updateCumulativeStatement(cacheNames(names), values, row->id, row->smet_id);
}

// The estimate's rows, its row and its tie to the statement.
int removeWholeEstimate(const CumulRow& row, SqlGroupCommand* group)
{
    // removeEstimateRows refuses while another estimate hangs under this one. In that case nothing
    // is deleted here and its code is handed on unchanged.
    const int result = DocMgr::removeEstimateRows(row, group);
    if (result == DocMgr::RemoveEstimateDone) {
        deleteRow(*row, group);
        untieEstimate(row->doc_id, group);
    }
    return result;
}

// The hidden rows of a kind connected under a document, latest state first.
CumulRows hiddenPartsUnder(qint64 smetId, qint64 docId, int kind)
{
    // The test r.doc_id != docId leaves out the document's own rows, which may name the document
    // itself as their project_item_id.
    CumulRows rows = select(statementRows(smetId), [docId, kind](const Row& r) {
        return r.is_show == 0 && r.type == kind && r.project_item_id == docId && r.doc_id != docId;
    });
    // A pending row comes before a current one and that before a previous one; the stable sort
    // keeps ascending ids within a state. Callers take first() as the part to work on.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CumulRow& a, const CumulRow& b) { return a.data()->type_version > b->type_version; });
    return rows;
}

// The record passed in is changed: insertPendingRows gives it a new id and the pending state. From
// then on row->id names the new row, not the one it was read from.
void insertOne(const CumulRow& row, SqlGroupCommand* group)
{
    DocMgr::insertPendingRows({row}, group);
}

QString issueDay(const QString& stamp)
{
    // A stamp that does not fit the format gives an invalid QDateTime and therefore an empty
    // string.
    return QDateTime::fromString(stamp, QStringLiteral("yyyyMMddhhmmss")).toString(QStringLiteral("dd.MM.yyyy"));
}

// Both merges of fillCumulativeStatementRows.
void mergeIntoPendingRow(const CumulRow& candidate, const CumulRow& added, int connectVersion,
                         SqlGroupCommand* group);
void mergeIntoHeadRow(const CumulRow& candidate, const CumulRow& added, SqlGroupCommand* group);

} // namespace

namespace DocMgr {

bool removeCumulativeStatement(qint64 docId, SqlGroupCommand* group)
{
    DocInfo statement;
    // An unknown document, or one that is no cumulative statement, counts as success because there
    // is nothing to remove.
    if (!cache()->getDocument(docId, statement) || statement.type != DocInfo::CumulativeStatement)
        return true;
    // Read before the rows leave the cache: a failed write brings them back.
    const CacheRefresh refresh = statementRefresh(docId);
    QueuedWrite::Unit unit(group);
    unit.add(new SqlExecCommand(QStringLiteral("DELETE FROM cumulative_statements WHERE smet_id=%1").arg(docId)));
    // Without this the documents would go on naming a statement that no longer exists.
    unit.add(new SqlUpdateCommand(QStringLiteral("documents"), QStringLiteral("cumul_statement_id"), 0,
                                  QStringLiteral("cumul_statement_id=%1").arg(docId)));
    cache()->removeCumulativeStatement(docId);
    return unit.finish(refresh.handler());
}

// Collects what must be read again if the write fails: the statement and the documents that have
// rows in it. It looks at the cache as it stands now, so an operation that deletes rows has to
// call it beforehand, or the documents of the deleted rows would be missing. Rows without a
// document id add nothing.
CacheRefresh statementRefresh(qint64 smetId)
{
    CacheRefresh refresh;
    refresh.statements << smetId;
    QSet<qint64> estimates;
    for (const CumulRow& row : statementRows(smetId)) {
        if (row->doc_id > 0)
            estimates.insert(row->doc_id);
    }
    refresh.documents = estimates.values();
    return refresh;
}

// --- Text rows and moving columns ---

void createTextRow(qint64 smetId, int numProject, SqlGroupCommand* group)
{
    // Puts a text row directly behind column numProject. With numProject 3, columns 4 and 5 become
    // 5 and 6 and the new row takes 4; with 0 it goes before all columns numbered from 1.
    QueuedWrite::Unit unit(group);
    // Taken once and used for both the INSERT and the cache record, so the row has the same id on
    // both sides.
    const qint64 id = cache()->nextCumulativeStatementId();
    // The shift reaches the file before the insert: the new row never shares
    // its main number with an older one.
    execute(QStringLiteral("UPDATE cumulative_statements SET col_number_main = col_number_main + 1 "
                           "WHERE smet_id=%1 AND col_number_main>%2")
                .arg(smetId)
                .arg(numProject),
            unit.group());
    shiftMainInCache(smetId, 1, [numProject](const Row& r) { return r.col_number_main > numProject; });
    unit.add(new SqlInsertCommand(kTable,
                                  {QStringLiteral("id"), QStringLiteral("smet_id"), QStringLiteral("col_number_main"),
                                   QStringLiteral("type"), QStringLiteral("is_show")},
                                  {id, smetId, numProject + 1, int(Row::TextRow), 1}));
    // Sets the same cells that the INSERT lists, so that the cache and the file describe one row.
    CumulRow row(new CumulStatementInfo, &CumulStatementInfo::sharedDelete);
    row->id = id;
    row->smet_id = smetId;
    row->type = Row::TextRow;
    row->is_show = 1;
    row->col_number_main = qint16(numProject + 1);
    cache()->addCumulativeStatement(row, smetId);
    unit.finish(statementRefresh(smetId).handler());
}

// Moves a whole column so that it ends up directly behind column numForPaste, and shifts the
// columns in between by one to fill the hole. Equal numbers shift nothing and leave the column
// where it is.
void cutAndPasteRow(qint64 smetId, int numForCut, int numForPaste, SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    // Picked before the shift, which brings a neighbour onto the number numForCut: cutting 5 and
    // pasting at 2 turns column 4 into 5, and the two could then no longer be told apart by
    // number.
    const CumulRows moved =
        select(statementRows(smetId), [numForCut](const Row& r) { return r.col_number_main == numForCut; });
    int target = 0;
    // Moving to the left: cut 5, paste 2 shifts columns 3 and 4 to 4 and 5, and the moved column
    // becomes 3.
    if (numForPaste < numForCut) {
        execute(QStringLiteral("UPDATE cumulative_statements SET col_number_main = col_number_main + 1 "
                               "WHERE smet_id=%1 AND col_number_main>%2 AND col_number_main<%3")
                    .arg(smetId)
                    .arg(numForPaste)
                    .arg(numForCut),
                unit.group());
        shiftMainInCache(smetId, 1, [=](const Row& r) {
            return r.col_number_main > numForPaste && r.col_number_main < numForCut;
        });
        target = numForPaste + 1;
    } else {
        // Moving to the right: cut 2, paste 5 shifts columns 3, 4 and 5 to 2, 3 and 4, and the
        // moved column becomes 5. The upper bound is inclusive here because column numForPaste
        // itself has to make room.
        execute(QStringLiteral("UPDATE cumulative_statements SET col_number_main = col_number_main - 1 "
                               "WHERE smet_id=%1 AND col_number_main>%2 AND col_number_main<=%3")
                    .arg(smetId)
                    .arg(numForCut)
                    .arg(numForPaste),
                unit.group());
        shiftMainInCache(smetId, -1, [=](const Row& r) {
            return r.col_number_main > numForCut && r.col_number_main <= numForPaste;
        });
        target = numForPaste;
    }
    // Addresses the rows by id, since by now the column number may be shared with shifted
    // neighbours.
    writeRows(moved, {QStringLiteral("col_number_main")}, {target}, unit.group());
    unit.finish(statementRefresh(smetId).handler());
}

// Gives the position as text. A document that has rows yields its column and its largest secondary
// number: rows 4.0 and 4.2 give "4.2". Otherwise the largest main number among rows with secondary
// 0 is given, such as "7", or "0" for an empty statement. Nothing is added to the numbers here.
QString nextColumnNumberText(qint64 smetId, qint64 docId)
{
    const CumulRows rows = statementRows(smetId);
    const CumulRows own = select(rows, [docId](const Row& r) { return r.doc_id == docId; });
    if (!own.isEmpty()) {
        int secondary = 0;
        for (const CumulRow& row : own)
            secondary = qMax(secondary, int(row->col_number_secondary));
        return QStringLiteral("%1.%2").arg(own.first()->col_number_main).arg(secondary);
    }
    int main = 0;
    for (const CumulRow& row : rows) {
        if (row->col_number_secondary == 0)
            main = qMax(main, int(row->col_number_main));
    }
    return QString::number(main);
}

// --- Connections ---

qint64 findStatementByGrounding(int estimateType, const QString& grounding)
{
    // Searches the rows of all statements for an exactly equal grounding and returns the statement
    // of the first match, or 0. Rows whose own number carries the annulled marker do not count.
    const CumulRow found = first(everyRow(), [&](const Row& r) {
        if (r.grounding != grounding)
            return false;
        if (r.type == Row::Project && r.project_estimate_number.contains(kAnnulled))
            return false;
        if (r.type == Row::Normative && r.norm_est_number.contains(kAnnulled))
            return false;
        // For a contract estimate, a project row that already has normative points is passed over.
        // The search goes on and may still find the statement through a row of another type.
        if (estimateType == Row::Contract && r.type == Row::Project && r.norm_number_points != 0)
            return false;
        return true;
    });
    return found ? found->smet_id : 0;
}

namespace {

// One listed estimate per document, ascending document id, each the row of
// its highest version.
CumulRows firstOfEachEstimate(const CumulRows& rows)
{
    QMap<qint64, CumulRow> latest;
    for (const CumulRow& row : rows) {
        // value() gives a null pointer for a document not met yet. On equal versions the row met
        // first stays.
        const CumulRow known = latest.value(row->doc_id);
        if (!known || row->version > known->version)
            latest.insert(row->doc_id, row);
    }
    return latest.values();
}

} // namespace

// Lists the estimates a new one can be connected to, packed into one string. Eight fields are
// joined by "$$": ids, numbers, types, versions, costs, names, dates and the index of the match.
// Within the first seven, the entries are joined by "##". For documents 12 and 15, with the
// grounding found in the second, it starts "12##15$$" and ends "$$1". No statement or no candidate
// gives an empty string.
QString getEstimatesForConnect(const QString& grounding, int estimateType, qint64 smetId)
{
    if (smetId == 0)
        return QString();
    const CumulRows rows = statementRows(smetId);
    CumulRows listed;
    // A normative estimate can go under project estimates only. Other types may go under a project
    // estimate without a normative part or under a normative estimate.
    if (estimateType == Row::Normative) {
        listed = firstOfEachEstimate(select(rows, [](const Row& r) { return r.type == Row::Project; }));
    } else {
        const CumulRows projects = select(
            rows, [](const Row& r) { return r.type == Row::Project && r.project_item_id == r.doc_id; });
        QSet<qint64> withNormPart;
        // Looks at all the rows of a project estimate, not just the latest: one row with a
        // normative part is enough to take the document off the list. Its normative estimate is
        // offered instead, through the line that adds the normative rows.
        for (const CumulRow& row : projects) {
            if (!row->isNormPartEmpty())
                withNormPart.insert(row->doc_id);
        }
        for (const CumulRow& row : firstOfEachEstimate(projects)) {
            if (!withNormPart.contains(row->doc_id))
                listed << row;
        }
        listed += firstOfEachEstimate(select(rows, [](const Row& r) { return r.type == Row::Normative; }));
    }
    if (listed.isEmpty())
        return QString();
    QStringList ids, numbers, kinds, versions, costs, names, dates;
    int match = -1;
    for (int i = 0; i < listed.size(); ++i) {
        const Row& row = *listed.at(i);
        const bool project = row.type == Row::Project;
        ids << QString::number(row.doc_id);
        numbers << (project ? row.project_estimate_number : row.norm_est_number);
        kinds << QString::number(row.type);
        versions << QString::number(row.version);
        costs << (project ? row.project_estimate_cost : row.norm_estimate_cost);
        names << row.name_works;
        dates << (project ? row.project_date_issue : row.norm_date_issue);
        // The index counts entries of the joined lists from 0. The first equal grounding wins, and
        // -1 stays when none is equal.
        if (match < 0 && row.grounding == grounding)
            match = i;
    }
    const QString separator = QStringLiteral("##");
    return QStringList{ids.join(separator),      numbers.join(separator), kinds.join(separator),
                       versions.join(separator), costs.join(separator),   names.join(separator),
                       dates.join(separator),    QString::number(match)}
        .join(QStringLiteral("$$"));
}

// Connects the estimate of row id1 to the one of row id2. If nothing hangs under the target yet,
// the first row of the estimate is hidden and its cells are copied into the target's row; the
// remaining rows go behind the target in its column. If something already hangs there, all rows
// are just placed behind it. All refusals come before the first write.
int createConnection(qint64 smetId, qint64 id1, qint64 id2, SqlGroupCommand* group)
{
    CumulRow a(new CumulStatementInfo, &CumulStatementInfo::sharedDelete);
    CumulRow b(new CumulStatementInfo, &CumulStatementInfo::sharedDelete);
    cache()->getCumulativeStatementRow(*a, id1, smetId);
    cache()->getCumulativeStatementRow(*b, id2, smetId);
    // A row counts as found only if its record carries the requested statement id. Zero is refused
    // separately because it names no statement.
    if (a->smet_id != smetId || b->smet_id != smetId || smetId == 0)
        return ConnectionNoSuchRow;
    if (hasPendingRow(smetId))
        return ConnectionPendingRows;
    const CumulRows rows = statementRows(smetId);
    // The second half of the test leaves out the document's own rows, which can name it as their
    // project_item_id as well.
    const auto connectedUnder = [&rows](qint64 docId) {
        return bool(first(rows, [docId](const Row& r) { return r.project_item_id == docId && r.doc_id != docId; }));
    };
    // A normative estimate that already carries another one cannot be moved; the one below has to
    // be detached first.
    if (a->type == Row::Normative && connectedUnder(a->doc_id))
        return ConnectionDependentPart;
    CumulRows estimate;
    cache()->getEstimateRowsInStatement(estimate, a->doc_id, smetId);
    if (estimate.isEmpty())
        return ConnectionNoSuchRow;

    // A contract estimate aimed at a project goes under the normative estimate hidden in that
    // project, if there is one. This makes the chain project, normative, contract, which
    // breakConnection and removeContractorPart follow.
    qint64 target = b->doc_id;
    if (b->type == Row::Project && a->type == Row::Contract) {
        const CumulRow normative = first(rows, [&b](const Row& r) {
            return r.type == Row::Normative && r.project_item_id == b->doc_id && r.is_show == 0;
        });
        if (normative)
            target = normative->doc_id;
    }

    QueuedWrite::Unit unit(group);
    const bool merge = !connectedUnder(target);
    // Read before anything moves, as the starting point for numbering the rows that are added to
    // the column.
    int secondary = largestSecondaryIn(smetId, b->col_number_main);
    CumulRow head = b;
    CumulRow firstRow;
    if (merge) {
        // The cells go into the target's highest version, which need not be the row the caller
        // picked. The picked row remains the head when the target has no row here.
        if (const CumulRow latest = latestRowOf(smetId, target))
            head = latest;
        // Taken out of the list so that the loop below does not give a secondary number to the row
        // that gets hidden.
        firstRow = estimate.takeFirst();
    }
    const int column = head->col_number_main;
    // Continues behind the last row of the column. With 2 as the largest secondary number, three
    // rows get 3, 4 and 5; when the first is merged instead, the other two get 3 and 4.
    for (const CumulRow& row : qAsConst(estimate))
        setPosition(*row, target, column, ++secondary, unit.group());
    if (merge) {
        CumulRows receivers{head};
        // A hidden head is itself merged into a row above, and that one is on display. It must
        // receive the cells too, or the new part would not show.
        if (head->is_show == 0) {
            if (const CumulRow above = latestRowOf(smetId, head->project_item_id))
                receivers << above;
        }
        QStringList names;
        QVariantList values;
        firstRow->normPartToSql(a->type, names, values);
        for (const CumulRow& receiver : qAsConst(receivers))
            writeRow(receiver->id, names, values, unit.group());
        writeRow(firstRow->id,
                 {QStringLiteral("is_show"), QStringLiteral("project_item_id"), QStringLiteral("col_number_main")},
                 {0, target, column}, unit.group());
    }
    // The connected estimate's former column closes.
    for (const CumulRow& row : statementRows(smetId)) {
        // The rows are read again so that those just moved are judged by their new number. An
        // estimate taken from column 3 to column 5 ends in column 4, together with its head.
        if (row->col_number_main > a->col_number_main)
            writeField(row->id, QStringLiteral("col_number_main"), row->col_number_main - 1, unit.group());
    }
    unit.finish(statementRefresh(smetId).handler());
    return ConnectionDone;
}

// Undoes a connection. The given row is either the connected estimate itself, when its type equals
// the requested one, or a head under which that estimate is hidden. Both ways end with the
// document to detach and the list of heads holding its cells. The heads are then cleared and the
// estimate gets a column of its own.
int breakConnection(qint64 smetId, qint64 id, int type, SqlGroupCommand* group)
{
    CumulRow r(new CumulStatementInfo, &CumulStatementInfo::sharedDelete);
    cache()->getCumulativeStatementRow(*r, id, smetId);
    if (r->smet_id != smetId || smetId == 0)
        return ConnectionNoSuchRow;
    if (hasPendingRow(smetId))
        return ConnectionPendingRows;
    const CumulRows rows = statementRows(smetId);

    qint64 detached = 0;
    QList<qint64> heads;
    QSet<qint64> visited;
    // Climbs from the estimate through the hidden rows to each document it was merged into. An
    // estimate that is placed in the column without being merged has no such row, so no head is
    // cleared. The visited set ends the climb if the links form a circle.
    if (r->type == type) {
        detached = r->doc_id;
        qint64 current = detached;
        visited.insert(current);
        for (;;) {
            const CumulRow hidden = first(rows, [current](const Row& x) {
                return x.doc_id == current && x.is_show == 0 && x.project_item_id != current;
            });
            if (!hidden || visited.contains(hidden->project_item_id))
                break;
            current = hidden->project_item_id;
            visited.insert(current);
            heads << current;
        }
    } else {
        // Descends from the head through hidden rows until one of the requested type is met.
        // Documents passed on the way are recorded, because a contract under a normative under a
        // project has its cells in both of the upper ones.
        qint64 current = r->doc_id;
        for (;;) {
            if (visited.contains(current))
                return ConnectionNoSuchRow;
            visited.insert(current);
            heads << current;
            const CumulRow hidden = first(rows, [current](const Row& x) {
                return x.is_show == 0 && x.project_item_id == current && x.doc_id != current;
            });
            // Nothing of that kind hangs under the row: nothing to detach.
            if (!hidden)
                return ConnectionNoSuchRow;
            current = hidden->doc_id;
            if (hidden->type == type) {
                detached = current;
                break;
            }
        }
    }
    // An estimate that still carries another one stays connected; the lower one has to be detached
    // first.
    if (first(rows, [detached](const Row& x) { return x.project_item_id == detached && x.doc_id != detached; }))
        return ConnectionDependentPart;

    // The checks are over and the changes begin, so a refusal leaves the group and the cache as
    // they were.
    QueuedWrite::Unit unit(group);
    QStringList names;
    QVariantList values;
    clearedPart(type, names, values);
    // Clears the part in all rows of each head, across versions and states.
    for (qint64 head : qAsConst(heads))
        writeRows(select(rows, [head](const Row& x) { return x.doc_id == head; }), names, values, unit.group());
    // Opens a free column directly behind the one the row stands in. The estimate's own rows are
    // in that same column and therefore do not move yet.
    for (const CumulRow& row : statementRows(smetId)) {
        if (row->col_number_main > r->col_number_main)
            writeField(row->id, QStringLiteral("col_number_main"), row->col_number_main + 1, unit.group());
    }
    CumulRows own;
    cache()->getEstimateRowsInStatement(own, detached, smetId);
    // The first row is the base for the new numbering. Rows at 3.2 and 3.3 become 4.0 and 4.1: the
    // column is 3 + 1 and the base's 2 is subtracted from both. The record g keeps its old numbers
    // while the writes go on, which the later subtractions depend on.
    if (!own.isEmpty()) {
        const CumulRow g = own.first();
        const int column = g->col_number_main + 1;
        for (const CumulRow& row : qAsConst(own)) {
            writeRow(row->id,
                     {QStringLiteral("is_show"), QStringLiteral("col_number_main"), QStringLiteral("project_item_id"),
                      QStringLiteral("col_number_secondary")},
                     {1, column, detached, row->col_number_secondary - g->col_number_secondary}, unit.group());
        }
    }
    unit.finish(statementRefresh(smetId).handler());
    return ConnectionDone;
}

// --- Removing estimates, pending rows and captions ---

int removeEstimateFromStatement(qint64 rowId, int removeCode, qint64 smetId, SqlGroupCommand* group)
{
    // Dispatches on what is to go: a text row, a whole estimate, or the normative or contract part
    // in a row. The record read here is a copy, so its position is still known to closeColumnGap
    // after the row itself has been deleted.
    CumulRow row(new CumulStatementInfo, &CumulStatementInfo::sharedDelete);
    cache()->getCumulativeStatementRow(*row, rowId, smetId);
    if (row->smet_id != smetId || smetId == 0)
        return RemoveNothing;
    QueuedWrite::Unit unit(group);
    // Taken before any deletion, while the documents about to leave still have rows in the
    // statement.
    const CacheRefresh refresh = statementRefresh(smetId);
    int result = RemoveTextRowDone;
    if (removeCode == Row::TextRow) {
        // The deletion comes first because closeColumnGap decides by the rows left in the column.
        deleteRow(*row, unit.group());
        closeColumnGap(row, removeCode, unit.group());
    } else if (first(statementRows(smetId), [&row](const Row& r) {
                   return r.type_version == kPendingRow
                       && (r.doc_id == row->doc_id || r.project_item_id == row->doc_id);
               })) {
        // An estimate cannot be removed while a pending row belongs to it or hangs under it.
        return RemovePendingRows;
    } else if (removeCode == Row::Project) {
        result = removeWholeEstimate(row, unit.group());
        // When the estimate was refused because of a dependent part its column stays occupied, so
        // the gap must not be closed.
        if (result == RemoveEstimateDone)
            closeColumnGap(row, removeCode, unit.group());
    } else if (removeCode == Row::Normative) {
        result = removeNormativePart(row, unit.group());
    } else if (removeCode == Row::Contract) {
        result = removeContractorPart(row, unit.group());
    }
    unit.finish(refresh.handler());
    return result;
}

// Deletes all rows of the estimate in this statement, whatever their version and state, and unties
// the document. Refuses with RemoveDependentPart, before any write, while a row of another
// document hangs under it.
int removeEstimateRows(const CumulRow& row, SqlGroupCommand* group)
{
    const CumulRows rows = statementRows(row->smet_id);
    if (first(rows, [&row](const Row& r) { return r.project_item_id == row->doc_id && r.doc_id != row->doc_id; }))
        return RemoveDependentPart;
    QueuedWrite::Unit unit(group);
    // Only this statement's rows: the estimate may stand in another one too.
    execute(QStringLiteral("DELETE FROM cumulative_statements WHERE smet_id=%1 AND doc_id=%2")
                .arg(row->smet_id)
                .arg(row->doc_id),
            unit.group());
    untieEstimate(row->doc_id, unit.group());
    // The ids come from the list read at the start and use the same condition as the DELETE, so
    // both sides lose the same rows.
    QList<qint64> ids;
    for (const CumulRow& own : select(rows, [&row](const Row& r) { return r.doc_id == row->doc_id; }))
        ids << own->id;
    cache()->removeCumulativeStatementRows(ids, row->smet_id);
    unit.finish(statementRefresh(row->smet_id).handler());
    return RemoveEstimateDone;
}

namespace {

// Removes the part of kind under head (or head itself when it is of that
// kind), resets the head's cells of that part and closes the gap.
int removePart(const CumulRow& head, int kind, const CumulRows& partHeads, SqlGroupCommand* group)
{
    // The head is the estimate to remove, so the whole of it goes and no cells need clearing.
    if (head->type == kind) {
        const int result = removeWholeEstimate(head, group);
        if (result == DocMgr::RemoveEstimateDone)
            DocMgr::closeColumnGap(head, kind, group);
        return result;
    }
    // The last entry of partHeads is the lowest head of the chain, the one the part hangs under
    // directly.
    const CumulRows parts = hiddenPartsUnder(head->smet_id, partHeads.last()->doc_id, kind);
    if (parts.isEmpty())
        return DocMgr::RemoveNothing;
    const int result = removeWholeEstimate(parts.first(), group);
    // On a refusal the heads keep their cells, because the part is still there.
    if (result != DocMgr::RemoveEstimateDone)
        return result;
    QStringList names;
    QVariantList values;
    clearedPart(kind, names, values);
    // All heads of the chain show the part's cells, so each has to be cleared.
    for (const CumulRow& row : partHeads)
        writeRow(row->id, names, values, group);
    // The head's type differs from kind here, so this call does not close a column but moves the
    // next estimate of that kind into the freed cells.
    DocMgr::closeColumnGap(head, kind, group);
    return result;
}

} // namespace

int removeNormativePart(const CumulRow& row, SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    const int result = removePart(row, Row::Normative, {row}, unit.group());
    unit.finish(statementRefresh(row->smet_id).handler());
    return result;
}

int removeContractorPart(const CumulRow& row, SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    // The chain of heads from top to bottom. A project without a normative part carries the
    // contract directly and stays the only entry.
    CumulRows partHeads{row};
    if (row->type == Row::Project && !row->isNormPartEmpty()) {
        // The contractor hangs under the normative estimate merged here.
        const CumulRows normative = hiddenPartsUnder(row->smet_id, row->doc_id, Row::Normative);
        if (!normative.isEmpty())
            partHeads << normative.first();
    }
    const int result = removePart(row, Row::Contract, partHeads, unit.group());
    unit.finish(statementRefresh(row->smet_id).handler());
    return result;
}

// Repairs the numbering after a removal. If the row's type equals removeCode, the row itself has
// left and the rows behind it move up. Otherwise the row is a head that lost a merged part, and
// the next estimate of that kind is merged in its place. The removed rows must already be gone
// from the cache.
void closeColumnGap(const CumulRow& row, int removeCode, SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    const qint64 smetId = row->smet_id;
    const int main = row->col_number_main;
    const int secondary = row->col_number_secondary;
    if (row->type == removeCode) {
        const CumulRows column = select(statementRows(smetId), [main](const Row& r) { return r.col_number_main == main; });
        if (secondary != 0) {
            // The row stood inside a column, so the rows behind it close up to the nearest one
            // left before it. If the row was at 3 and the nearest lower number is 1, the gap is 2,
            // and the rows at 4 and 5 become 2 and 3.
            int lower = -1;
            for (const CumulRow& other : column) {
                if (other->col_number_secondary < secondary)
                    lower = qMax(lower, int(other->col_number_secondary));
            }
            if (lower >= 0) {
                const int gap = secondary - lower;
                execute(QStringLiteral("UPDATE cumulative_statements SET col_number_secondary = "
                                       "col_number_secondary - %1 WHERE smet_id=%2 AND col_number_main=%3 AND "
                                       "col_number_secondary>%4")
                            .arg(gap)
                            .arg(smetId)
                            .arg(main)
                            .arg(secondary),
                        unit.group());
                for (const CumulRow& other : column) {
                    if (other->col_number_secondary > secondary)
                        cache()->updateCumulativeStatement({QStringLiteral("col_number_secondary")},
                                                           {other->col_number_secondary - gap}, other->id, smetId);
                }
            }
            // As long as the column holds any row its main number stays in use. An emptied column
            // falls through and is closed like one whose first row left.
            if (!column.isEmpty()) {
                unit.finish(statementRefresh(smetId).handler());
                return;
            }
        }
        // The columns behind move up by one: after column 3 is gone, 4 and 5 become 3 and 4.
        execute(QStringLiteral("UPDATE cumulative_statements SET col_number_main = col_number_main - 1 "
                               "WHERE smet_id=%1 AND col_number_main>%2")
                    .arg(smetId)
                    .arg(main),
                unit.group());
        shiftMainInCache(smetId, -1, [main](const Row& r) { return r.col_number_main > main; });
        unit.finish(statementRefresh(smetId).handler());
        return;
    }

    // A part merged into the head left: the next estimate of that kind in the
    // head's column takes its place.
    const qint64 headDoc = row->doc_id;
    // Estimates of the removed kind that hang under the head and stand behind it in the same
    // column. They were placed there because the head's cells were already taken.
    CumulRows candidates = select(statementRows(smetId), [&](const Row& r) {
        return r.col_number_main == main && r.project_item_id == headDoc && r.col_number_secondary > secondary
            && r.type == removeCode;
    });
    if (candidates.isEmpty()) {
        unit.finish(statementRefresh(smetId).handler());
        return;
    }
    // The nearest one behind the head is promoted, which keeps the order of the others.
    const CumulRow promoted = *std::min_element(candidates.begin(), candidates.end(), [](const CumulRow& a, const CumulRow& b) {
        return a->col_number_secondary < b->col_number_secondary;
    });
    QStringList names;
    QVariantList values;
    promoted->normPartToSql(removeCode, names, values);
    CumulRows receivers = select(statementRows(smetId), [headDoc](const Row& r) { return r.doc_id == headDoc; });
    if (row->type == Row::Normative && row->is_show == 0
        && !first(receivers, [&row](const Row& r) { return r.id == row->id; }))
        receivers << row;
    writeRows(receivers, names, values, unit.group());
    // Saved before the promoted row moves, since the rows behind this old place have to close up.
    // With the head at 0 and estimates at 1, 2 and 3, the first is hidden at 0 and the others
    // become 1 and 2.
    const int oldSecondary = promoted->col_number_secondary;
    writeRow(promoted->id, {QStringLiteral("is_show"), QStringLiteral("col_number_secondary")}, {0, secondary},
             unit.group());
    execute(QStringLiteral("UPDATE cumulative_statements SET col_number_secondary = col_number_secondary - 1 "
                           "WHERE smet_id=%1 AND col_number_main=%2 AND col_number_secondary>%3")
                .arg(smetId)
                .arg(main)
                .arg(oldSecondary),
            unit.group());
    // Read again after the promoted row was moved: its secondary number is now the head's, below
    // oldSecondary, so it is not shifted.
    for (const CumulRow& other : statementRows(smetId)) {
        if (other->col_number_main == main && other->col_number_secondary > oldSecondary)
            cache()->updateCumulativeStatement({QStringLiteral("col_number_secondary")},
                                               {other->col_number_secondary - 1}, other->id, smetId);
    }
    unit.finish(statementRefresh(smetId).handler());
}

// Makes the pending rows current and the current rows previous. Returns false, with nothing
// written, when there is no pending row.
bool applyPendingRows(qint64 smetId, SqlGroupCommand* group)
{
    const CumulRows rows = statementRows(smetId);
    if (!first(rows, [](const Row& r) { return r.type_version == kPendingRow; }))
        return false;
    QueuedWrite::Unit unit(group);
    const CacheRefresh refresh = statementRefresh(smetId);
    const CumulRows current = select(rows, [](const Row& r) { return r.type_version == kCurrentRow; });
    // On the first application there is nothing to push down, so the pending rows become current
    // directly.
    if (current.isEmpty()) {
        removeDuplicatePendingRows(smetId, unit.group());
        replaceTypeVersion(smetId, kPendingRow, kCurrentRow, unit.group());
        unit.finish(refresh.handler());
        return true;
    }
    QHash<qint64, CumulRows> currentByEstimate;
    for (const CumulRow& row : current)
        currentByEstimate[row->doc_id] << row;
    const CumulRows previous = select(rows, [](const Row& r) { return r.type_version == kPreviousRow; });
    // A previous row gives way only if a current row of the same document and key is about to take
    // its place. Previous rows without such a successor stay in the statement.
    for (auto it = previous.crbegin(); it != previous.crend(); ++it) {
        const CumulRow& row = *it;
        const CumulRows same = currentByEstimate.value(row->doc_id);
        if (std::any_of(same.cbegin(), same.cend(), [&row](const CumulRow& c) { return c->sameKey(*row); }))
            deleteRow(*row, unit.group());
    }
    // This order is essential. If the pending rows became current first, this step would push them
    // on to previous along with the old current rows.
    replaceTypeVersion(smetId, kCurrentRow, kPreviousRow, unit.group());
    removeDuplicatePendingRows(smetId, unit.group());
    replaceTypeVersion(smetId, kPendingRow, kCurrentRow, unit.group());
    unit.finish(refresh.handler());
    return true;
}

// Of pending rows with the same key and column the one with the highest id survives, because rows
// come in ascending id and each newcomer ousts its equals. With equal rows 10, 14 and 17, row 14
// removes 10 and row 17 removes 14.
void removeDuplicatePendingRows(qint64 smetId, SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    QHash<qint64, CumulRows> seen;
    QList<qint64> duplicates;
    for (const CumulRow& row : statementRows(smetId)) {
        if (row->type_version != kPendingRow)
            continue;
        CumulRows& listed = seen[row->doc_id];
        // Runs backwards so that takeAt() does not shift the entries still to be visited.
        for (int i = listed.size() - 1; i >= 0; --i) {
            if (listed.at(i)->sameKeyAndColumn(*row)) {
                execute(QStringLiteral("DELETE FROM cumulative_statements WHERE id=(%1)").arg(listed.at(i)->id),
                        unit.group());
                duplicates << listed.takeAt(i)->id;
            }
        }
        listed << row;
    }
    cache()->removeCumulativeStatementRows(duplicates, smetId);
    unit.finish(statementRefresh(smetId).handler());
}

// Moves all rows of one state to another with no check whether the target state is occupied;
// applyPendingRows clears the way beforehand.
void replaceTypeVersion(qint64 smetId, int fromValue, int toValue, SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    for (const CumulRow& row : statementRows(smetId)) {
        if (row->type_version == fromValue)
            writeField(row->id, QStringLiteral("type_version"), toValue, unit.group());
    }
    unit.finish(statementRefresh(smetId).handler());
}

// Puts the annulled caption with the new number on the old row and writes it by the old row's id.
// oldRow must therefore already be the row that is to carry the mark. newRow is changed in memory
// only, so it has to be inserted after this call.
void markReplacedRow(const CumulRow& newRow, const CumulRow& oldRow, int version, int typeVersion,
                     SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    QString column;
    QString value;
    switch (newRow->type) {
    case Row::Normative:
        oldRow->norm_est_number = annulledCaption(oldRow->norm_est_number, newRow->norm_est_number);
        column = QStringLiteral("norm_est_number");
        value = oldRow->norm_est_number;
        // The number of a first version also stands in the cells of the heads it was merged into.
        // When version 2 replaces it, those cells have to be marked as well.
        if (version == 2)
            markConnectedRowsAnnulled(oldRow, newRow->norm_est_number, column, typeVersion, unit.group());
        break;
    case Row::Contract:
        oldRow->contr_est_number = annulledCaption(oldRow->contr_est_number, newRow->contr_est_number);
        column = QStringLiteral("contr_est_number");
        value = oldRow->contr_est_number;
        if (version == 2)
            markConnectedRowsAnnulled(oldRow, newRow->contr_est_number, column, typeVersion, unit.group());
        break;
    default: {
        // Kept aside because the next line overwrites it, and the new row's name must quote the
        // number without the annulled caption.
        const QString oldNumber = oldRow->project_estimate_number;
        oldRow->project_estimate_number = annulledCaption(oldNumber, newRow->project_estimate_number);
        newRow->name_works = QStringLiteral("%1\n(Взамен %2)").arg(newRow->name_works, oldNumber);
        column = QStringLiteral("prj_est_number");
        value = oldRow->project_estimate_number;
        break;
    }
    }
    writeField(oldRow->id, column, value, unit.group());
    unit.finish(statementRefresh(oldRow->smet_id).handler());
}

// Climbs from a part to its heads and marks the same number cell in each. A head is found by the
// document and version the part names, in the requested state only.
void markConnectedRowsAnnulled(const CumulRow& row, const QString& newNumber, const QString& column,
                               int typeVersion, SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    CumulRow x = row;
    QSet<qint64> visited{x->doc_id};
    while (x) {
        const CumulRows heads = select(statementRows(x->smet_id), [&x, typeVersion](const Row& r) {
            return r.doc_id == x->project_item_id && r.version == x->project_item_vers && r.type_version == typeVersion;
        });
        CumulRow next;
        for (const CumulRow& y : heads) {
            QString* cell = numberField(*y, column);
            // Heads with an empty cell carry no copy of the number, and a row of the same type is
            // no head of this part.
            if (!cell || cell->isEmpty() || y->type == x->type)
                continue;
            *cell = annulledCaption(*cell, newNumber);
            writeField(y->id, column, *cell, unit.group());
            x->copyNames(*y);
            // The climb goes on through the first head that is not a project, as a project is the
            // top of the chain. The visited set stops it if documents refer to each other in a
            // circle.
            if (y->type != Row::Project && !visited.contains(y->doc_id) && !next)
                next = y;
        }
        if (next)
            visited.insert(next->doc_id);
        x = next;
    }
    unit.finish(statementRefresh(row->smet_id).handler());
}

// True if the estimate's first version was connected under another document and a row of the next
// kind hangs under the estimate. The next kind is type + 1, so the numeric order of the row types
// matters.
bool hasConnectedNextPart(const CumulRow& row)
{
    const CumulRows rows = statementRows(row->smet_id);
    const CumulRow firstVersion = first(rows, [&row](const Row& r) {
        return r.doc_id == row->doc_id && r.version == 1 && r.type == row->type;
    });
    if (!firstVersion || firstVersion->doc_id == firstVersion->project_item_id)
        return false;
    return bool(first(rows, [&row](const Row& r) {
        return r.type == row->type + 1 && r.project_item_id == row->doc_id;
    }));
}

// Looks through all statements for the already applied row of the head document, highest version
// first, with a lower type than the given row. Returns true if that row's cells for this kind are
// free. When they are taken the answer is false but out is filled all the same;
// fillCumulativeStatementRows then checks the cells itself and drops the candidate.
bool findPreviousPartRow(const CumulRow& row, CumulRow& out)
{
    CumulRows rows = select(everyRow(), [&row](const Row& r) { return r.doc_id == row->project_item_id; });
    std::stable_sort(rows.begin(), rows.end(), [](const CumulRow& a, const CumulRow& b) { return a->version > b->version; });
    const CumulRow found =
        first(rows, [&row](const Row& r) { return r.type < row->type && r.type_version <= kCurrentRow; });
    if (!found)
        return false;
    out = found;
    switch (row->type) {
    case Row::Normative: return out->norm_number_points == 0;
    case Row::Contract: return out->contr_est_number.isEmpty();
    default: return true;
    }
}

// --- Building and refreshing a statement ---

void insertPendingRows(const CumulRows& rows, SqlGroupCommand* group)
{
    // Gives each record a new id and the pending state, completes its column number and issue date
    // where missing, and then queues the INSERT and adds a copy to the cache. The records passed
    // in keep these changes.
    if (rows.isEmpty())
        return;
    QueuedWrite::Unit unit(group);
    const CumulRow& firstRow = rows.first();
    // Decided once from the first row and applied to the whole batch: the estimate stands on its
    // own, or it is a shown part.
    const bool placed = firstRow->doc_id == firstRow->project_item_id
                        || (firstRow->type > Row::Project && firstRow->is_show == 1);
    QSet<qint64> statements;
    for (const CumulRow& row : rows) {
        row->id = cache()->nextCumulativeStatementId();
        row->type_version = kPendingRow;
        // A number already set is kept. The number is worked out row by row after the earlier rows
        // entered the cache, so each row sees the ones before it.
        if (row->col_number_main == 0 && placed)
            row->parseColumnNumber(nextColumnNumberText(row->smet_id, row->project_item_id));
        // Falls back to the day of the statement itself when the row has no issue date for its
        // type.
        if (row->type >= Row::Project && row->type <= Row::Contract && !row->hasDateIssueByType()) {
            DocInfo statement;
            if (cache()->getDocument(row->smet_id, statement))
                row->setDateIssueByType(issueDay(statement.date));
        }
        QStringList names;
        QVariantList values;
        row->toSqlFields(names, values);
        unit.add(new SqlInsertCommand(kTable, names, values));
        if (row->doc_id > 0)
            unit.add(new SqlUpdateCommand(QStringLiteral("documents"), QStringLiteral("cumul_statement_id"),
                                          row->smet_id, idCondition(row->doc_id)));
        // The cache keeps a copy of its own: the caller goes on with its record.
        cache()->addCumulativeStatement(copyOf(row), row->smet_id);
        statements.insert(row->smet_id);
    }
    CacheRefresh refresh;
    // The batch may touch several statements, and one failed write has to bring all of them back.
    for (qint64 smetId : qAsConst(statements)) {
        const CacheRefresh one = statementRefresh(smetId);
        refresh.statements += one.statements;
        refresh.documents += one.documents;
    }
    unit.finish(refresh.handler());
}

// Inserts rows as pending, first trying to merge a single new estimate into its head. Only one row
// of version 1 is tried; longer lists and later versions are inserted as they are. When no free
// head is found the row is shown on its own.
void fillCumulativeStatementRows(const CumulRows& rows, int connectVersion, SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    if (rows.size() == 1 && rows.first()->version == 1) {
        const CumulRow& r = rows.first();
        CumulRow candidate = first(everyRow(), [&](const Row& x) {
            return x.version == connectVersion && x.type_version == kPendingRow && x.doc_id == r->project_item_id;
        });
        // With -1 there is no version to look for, so the head is taken from the rows already
        // applied.
        bool previousPart = false;
        if (connectVersion == -1)
            previousPart = findPreviousPartRow(r, candidate);
        if (candidate && !previousPart) {
            // The cells of this kind are occupied by another estimate, so the row stays unmerged
            // and is shown.
            if ((r->type == Row::Normative && candidate->norm_number_points != 0)
                || (r->type == Row::Contract && !candidate->contr_est_number.isEmpty()))
                candidate.reset();
            if (!candidate)
                r->is_show = 1;
            else
                mergeIntoPendingRow(candidate, r, connectVersion, unit.group());
        } else if (previousPart) {
            mergeIntoPendingRow(candidate, r, connectVersion, unit.group());
        } else {
            // Second attempt, limited to the row's own statement but open to all states, with
            // pending heads preferred. A head must be of a lower type than the row.
            CumulRows heads = select(statementRows(r->smet_id), [&](const Row& x) {
                return x.version == connectVersion && x.doc_id == r->project_item_id;
            });
            std::stable_sort(heads.begin(), heads.end(),
                             [](const CumulRow& a, const CumulRow& b) { return a->type_version > b->type_version; });
            CumulRow head = first(heads, [&r](const Row& x) { return x.type < r->type; });
            if (head && ((r->type == Row::Normative && !head->isNormPartEmpty())
                         || (r->type == Row::Contract && !head->isContractPartEmpty())))
                head.reset();
            if (!head)
                r->is_show = 1;
            else
                mergeIntoHeadRow(head, r, unit.group());
        }
    }
    // Comes after the merge, which gives the row its head document and its place in the column;
    // the INSERT has to contain them.
    insertPendingRows(rows, unit.group());
    CacheRefresh refresh;
    for (const CumulRow& row : rows)
        refresh.statements << row->smet_id;
    unit.finish(refresh.handler());
}

// Enters a new version of an estimate into the statement. It finds the row of the previous
// version, makes sure a pending copy of it exists, marks that copy as annulled and inserts the new
// version as pending. A null row, or a previous version that is not in this statement, changes
// nothing.
void updateCumulativeStatementsForNewVersion(int newVersion, const CumulRow& row, SqlGroupCommand* group)
{
    if (!row)
        return;
    const qint64 smetId = row->smet_id;
    const int previous = newVersion - 1;
    const CumulRows rows = statementRows(smetId);
    const CumulRows ofPrevious =
        select(rows, [&](const Row& r) { return r.doc_id == row->doc_id && r.version == previous; });
    if (ofPrevious.isEmpty() || smetId == 0)
        return;
    QueuedWrite::Unit unit(group);
    const CacheRefresh refresh = statementRefresh(smetId);
    CumulRow base;
    const CumulRows pending = select(ofPrevious, [](const Row& r) { return r.type_version == kPendingRow; });
    if (!pending.isEmpty()) {
        for (const CumulRow& b : pending) {
            if (row->type == Row::Normative && hasConnectedNextPart(b))
                return;
        }
        // The pending row with the highest id is the latest state of the previous version.
        base = pending.last();
    } else {
        base = first(ofPrevious, [](const Row& r) { return r.type_version <= kCurrentRow; });
        if (base) {
            // The applied row stays as it is until applyPendingRows. insertOne gives base the id
            // of the pending copy, so the mark below is written to the copy.
            base->type_version = kPendingRow;
            insertOne(base, unit.group());
            switch (row->type) {
            case Row::Project:
                renewConnectedPartRows(base->doc_id, previous, Row::Normative, unit.group());
                break;
            case Row::Normative:
                if (hasConnectedNextPart(base)) {
                    unit.finish(refresh.handler());
                    return;
                }
                // Version 1 has its cells in the heads, and markReplacedRow later looks for those
                // heads in the pending state. Their pending copies must exist before it runs.
                if (newVersion == 2)
                    renewHeadRows(base, unit.group());
                renewConnectedPartRows(base->doc_id, previous, Row::Contract, unit.group());
                break;
            case Row::Contract:
                if (newVersion == 2)
                    renewHeadRows(base, unit.group());
                break;
            default: break;
            }
        }
    }
    if (base) {
        // The new version takes over the place of the old one: the same document, head and
        // statement, with a fresh column number.
        row->doc_id = base->doc_id;
        row->project_item_id = base->project_item_id;
        row->project_item_vers = base->project_item_vers;
        row->smet_id = base->smet_id;
        row->version = qint16(newVersion);
        row->type_version = kPendingRow;
        row->setColumnNumber(nextColumnNumberText(base->smet_id, base->project_item_id));
        row->is_show = 1;
        // Has to precede the insert, because for a project it adds the replaced number to the name
        // of the new row.
        markReplacedRow(row, base, newVersion, kPendingRow, unit.group());
        fillCumulativeStatementRows({row}, newVersion, unit.group());
    }
    unit.finish(refresh.handler());
}

void renewConnectedPartRows(qint64 headDocId, int headVersion, int kind, SqlGroupCommand* group)
{
    // Walks down the chain one kind at a time. Each round takes the rows of one kind under the
    // present head and version, and the part chosen there becomes the head of the next round. It
    // ends when nothing is found or the contract kind has been handled.
    QueuedWrite::Unit unit(group);
    for (;;) {
        const auto ofPart = [&](const Row& r) {
            return r.project_item_id == headDocId && r.project_item_vers == headVersion && r.type == kind;
        };
        const CumulRows parts = select(everyRow(), ofPart);
        if (parts.isEmpty())
            break;
        CumulRow t;
        // Settles on the first hidden part, or on the last one of the list if none is hidden.
        for (const CumulRow& part : parts) {
            t = part;
            if (part->is_show == 0)
                break;
        }
        int highest = t->version;
        CumulRows own = select(parts, [&t](const Row& r) {
            return r.project_item_id == t->doc_id && r.doc_id == t->doc_id;
        });
        std::stable_sort(own.begin(), own.end(),
                         [](const CumulRow& a, const CumulRow& b) { return a->type_version > b->type_version; });
        QMap<int, CumulRow> byVersion;
        for (const CumulRow& r : qAsConst(own)) {
            byVersion.insert(r->version, r);
            highest = qMax(highest, int(r->version));
        }
        insertPendingRows(byVersion.values(), unit.group());
        if (t->type >= Row::Contract)
            break;
        headDocId = t->doc_id;
        headVersion = highest;
        kind = t->type + 1;
    }
    unit.finish();
}

// Makes pending copies of the heads above a row, up to the project. Only current rows match, so a
// head that exists just as pending is not copied again.
void renewHeadRows(const CumulRow& row, SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    QSet<qint64> visited;
    // A std::function because the lambda calls itself. insertOne changes the id and state of y but
    // not its link to the document above, so the climb can go on from the same record.
    std::function<void(const CumulRow&)> renew = [&](const CumulRow& x) {
        if (visited.contains(x->doc_id))
            return;
        visited.insert(x->doc_id);
        const CumulRows heads = select(statementRows(x->smet_id), [&x](const Row& r) {
            return r.doc_id == x->project_item_id && r.version == x->project_item_vers && r.type_version == kCurrentRow;
        });
        for (const CumulRow& y : heads) {
            if (y->type == x->type)
                continue;
            insertOne(y, unit.group());
            if (y->type != Row::Project)
                renew(y);
        }
    };
    renew(row);
    unit.finish(statementRefresh(row->smet_id).handler());
}

// Finds the row one version before the given one, with the same document, type and head, and
// starts the marking of its parts there. For version 3 it looks for version 2; for version 1 there
// is normally nothing to find and nothing happens. A pending row is preferred to an applied one.
void annulPreviousVersionParts(const CumulRow& newRow, const CumulRow& row, SqlGroupCommand* group)
{
    const CumulRows rows = statementRows(row->smet_id);
    const auto sameFive = [&row](const Row& r) {
        return r.doc_id == row->doc_id && r.type == row->type && r.project_item_id == row->project_item_id
            && r.project_item_vers == row->project_item_vers && r.version == row->version - 1;
    };
    CumulRow previous = first(rows, [&](const Row& r) { return sameFive(r) && r.type_version == kPendingRow; });
    if (!previous)
        previous = first(rows, [&](const Row& r) { return sameFive(r) && r.type_version <= kCurrentRow; });
    if (!previous)
        return;
    // The walk and the marked row are two copies: the marked row keeps its
    // own document whatever the walk passes through.
    annulNextPartRows(previous, copyOf(previous), newRow->type, newRow->numberByType(), group);
}

// Walks down from a row through its parts and puts the annulled caption on their numbers until the
// given kind has been handled. Two records travel along: a is the position in the chain, b is the
// row whose cells hold the number of a part in its first version.
void annulNextPartRows(const CumulRow& row, const CumulRow& markedRow, int kind, const QString& newNumber,
                       SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    CumulRow a = row;
    CumulRow b = markedRow;
    QSet<qint64> visited{a->doc_id};
    while (a) {
        const CumulRows rows = statementRows(a->smet_id);
        const auto nextOfKind = [&](int type) {
            return first(rows, [&](const Row& r) {
                return r.type == type && r.project_item_id == a->doc_id && r.project_item_vers == a->version;
            });
        };
        CumulRow y = nextOfKind(a->type + 1);
        // A contract may hang directly under a project, with no normative in between, so the kind
        // after the next is tried as well.
        if (!y)
            y = nextOfKind(a->type + 2);
        if (!y || visited.contains(y->doc_id))
            break;
        visited.insert(y->doc_id);
        CumulRow latest;
        for (const CumulRow& r : rows) {
            if (r->doc_id == y->doc_id && r->type == y->type && r->project_item_id == y->doc_id
                && r->project_item_vers == y->project_item_vers && (!latest || r->version > latest->version))
                latest = r;
        }
        if (latest)
            y = latest;
        const bool normative = y->type == Row::Normative;
        if (y->type == Row::Normative || y->type == Row::Contract) {
            const QString column = normative ? QStringLiteral("norm_est_number") : QStringLiteral("contr_est_number");
            QString* own = numberField(*y, column);
            QString caption = annulledCaption(*own, newNumber);
            *own = caption;
            if (y->version == 1) {
                QString* marked = numberField(*b, column);
                // A normative number in b that already carries the marker is not wrapped a second
                // time.
                if (!normative || !marked->contains(kAnnulled)) {
                    caption = annulledCaption(*marked, newNumber);
                    *marked = caption;
                }
                // A pending row is corrected in place. An applied one is left alone and a marked
                // pending copy is inserted; b then stands for that copy, and later marks are
                // written into it.
                if (b->type_version == kPendingRow)
                    writeField(b->id, column, *marked, unit.group());
                else
                    insertOne(b, unit.group());
            } else if (y->type_version == kPendingRow) {
                writeField(y->id, column, caption, unit.group());
            }
        }
        // The record already carries the caption, so the pending copy is inserted with it and
        // needs no extra write.
        if (y->type_version != kPendingRow) {
            insertOne(y, unit.group());
            if (y->type == Row::Normative && kind == Row::Normative)
                renewConnectedPartRows(y->doc_id, y->version, Row::Contract, unit.group());
        }
        if (y->type == kind)
            break;
        // The cells of a first version are kept in the row above, so b stays there. From a later
        // version on, the part's own row takes over as the one to be marked, as a separate copy so
        // that marks do not reach the record the walk goes on with.
        if (y->version != 1)
            b = copyOf(y);
        a = y;
    }
    unit.finish(statementRefresh(row->smet_id).handler());
}

// The outer key is a row id, the inner one a column index. Text rows are changed in place; edits
// to other rows go into a pending row and wait for applyPendingRows. Returns true if a text row
// was changed. Ids that are not in this statement are ignored.
bool applyCumulativeStatementEdits(const QMap<qint64, QMap<int, QString>>& edits, qint64 smetId,
                                   SqlGroupCommand* group)
{
    if (edits.isEmpty())
        return false;
    QueuedWrite::Unit unit(group);
    bool textRowEdited = false;
    const CumulRows rows = statementRows(smetId);
    for (const CumulRow& row : rows) {
        const auto edit = edits.constFind(row->id);
        if (edit == edits.cend())
            continue;
        QStringList names;
        QVariantList values;
        for (auto field = edit->cbegin(); field != edit->cend(); ++field) {
            const QString name = CumulStatementInfo::columnName(field.key());
            // An index outside the editable columns names no cell.
            if (name.isEmpty())
                continue;
            names << name;
            values << field.value();
        }
        if (names.isEmpty())
            continue;
        if (row->type == Row::TextRow) {
            writeRow(row->id, names, values, unit.group());
            textRowEdited = true;
            continue;
        }
        // Read again for each edited row, because an earlier round may have inserted the pending
        // row wanted now. If both the current and the previous row of one version are edited, the
        // first edit creates the pending row and the second is written into it.
        const CumulRows current = statementRows(smetId);
        const auto sameFive = [&row](const Row& r) {
            return r.doc_id == row->doc_id && r.version == row->version && r.type == row->type
                && r.project_item_id == row->project_item_id && r.project_item_vers == row->project_item_vers;
        };
        if (const CumulRow pending =
                first(current, [&](const Row& r) { return sameFive(r) && r.type_version == kPendingRow; })) {
            writeRow(pending->id, names, values, unit.group());
            continue;
        }
        // With no pending row yet, the edit is laid over a copy of the current row, or of the
        // previous one if there is no current. The applied row keeps its old values.
        CumulRow base = first(current, [&](const Row& r) { return sameFive(r) && r.type_version == kCurrentRow; });
        if (!base)
            base = first(current, [&](const Row& r) { return sameFive(r) && r.type_version == kPreviousRow; });
        if (!base)
            continue;
        base->setFields(names, values);
        insertOne(base, unit.group());
    }
    unit.finish(statementRefresh(smetId).handler());
    return textRowEdited;
}

// An unknown document gives an empty string.
QString getDocumentName(qint64 docId)
{
    DocInfo document;
    if (!cache()->getDocument(docId, document))
        return QString();
    return document.name;
}

} // namespace DocMgr

namespace {

// Copies the cells of the added estimate into its head and gives the added record the head's
// place. The head is written in place and then also inserted as a new pending row. Where
// sameKeyAndColumn holds between two pending rows, removeDuplicatePendingRows later drops the
// older one.
void mergeIntoPendingRow(const CumulRow& candidate, const CumulRow& added, int connectVersion,
                         SqlGroupCommand* group)
{
    Q_UNUSED(connectVersion)
    const CumulRow& c = candidate;
    const CumulRow& r = added;
    r->project_item_id = c->doc_id;
    r->col_number_main = c->col_number_main;
    r->col_number_secondary = c->col_number_secondary;
    QStringList names;
    QVariantList values;
    c->peopleToSql(*r, names, values);
    if (r->type == Row::Normative) {
        // Names and values are matched by position, so the two lists must be extended together and
        // in the same order.
        names << QStringLiteral("norm_est_number") << QStringLiteral("norm_number_points")
              << QStringLiteral("norm_est_cost") << QStringLiteral("norm_mat_cost") << QStringLiteral("norm_date_issue");
        values << r->norm_est_number << int(r->norm_number_points) << r->norm_estimate_cost << r->norm_mat_cost
               << r->norm_date_issue;
        DocMgr::annulPreviousVersionParts(r, c, group);
    } else if (r->type == Row::Contract) {
        names << QStringLiteral("contr_est_number") << QStringLiteral("contr_contract_number")
              << QStringLiteral("contr_est_cost") << QStringLiteral("contr_date_issue");
        values << r->contr_est_number << r->contr_contract_number << r->contr_estimate_cost << r->contr_date_issue;
        // A first version may itself be merged into a row above. The pending heads there show the
        // contract cells too, so they are written and marked as well.
        if (c->version == 1) {
            const CumulRows heads = select(everyRow(), [&c](const Row& x) {
                return x.doc_id == c->project_item_id && x.version == c->project_item_vers
                    && x.type_version == kPendingRow;
            });
            for (const CumulRow& x : heads) {
                writeRow(x->id, names, values, group);
                DocMgr::annulPreviousVersionParts(r, x, group);
            }
        } else {
            DocMgr::annulPreviousVersionParts(r, c, group);
        }
    }
    r->peopleFieldsToSql(names, values, c->executor);
    // Must come before insertOne, which replaces c->id: afterwards the row the cells were read
    // from could no longer be addressed through c.
    writeRow(c->id, names, values, group);
    c->setFields(names, values);
    insertOne(c, group);

    // The head is a hidden normative estimate, so its cells are on display in the document above
    // and have to be written there too.
    if (c->type == Row::Normative && c->doc_id != c->project_item_id && c->is_show == 0) {
        CumulRows heads = select(statementRows(c->smet_id), [&c](const Row& x) { return x.doc_id == c->project_item_id; });
        std::stable_sort(heads.begin(), heads.end(), [](const CumulRow& a, const CumulRow& b) {
            if (a->type_version != b->type_version)
                return a->type_version > b->type_version;
            return a->version > b->version;
        });
        // Writes to one version of the upper document: that of the first row with a normative
        // part, pending rows and high versions being looked at first. With pending versions 2 and
        // 1 and current versions 2 and 1, all filled, version 2 is fixed and both of its rows are
        // written. A higher version met after that ends the loop.
        int fixed = -1;
        for (const CumulRow& x : qAsConst(heads)) {
            if (fixed < 0) {
                if (x->isNormPartEmpty())
                    continue;
                fixed = x->version;
            } else if (x->version > fixed) {
                break;
            } else if (x->version != fixed) {
                continue;
            }
            writeRow(x->id, names, values, group);
        }
    }
}

void mergeIntoHeadRow(const CumulRow& candidate, const CumulRow& added, SqlGroupCommand* group)
{
    // Works on the copy of the head alone: the added cells are merged into the record, which is
    // then inserted as a new pending row. The row it was read from is not written.
    const CumulRow& c = candidate;
    const CumulRow& r = added;
    c->mergePeople(*r);
    r->project_item_id = c->doc_id;
    r->col_number_main = c->col_number_main;
    r->col_number_secondary = c->col_number_secondary;
    if (r->type == Row::Normative) {
        c->copyNormPart(*r);
        DocMgr::annulPreviousVersionParts(r, c, group);
    } else if (r->type == Row::Contract) {
        c->copyContractPart(*r);
        if (!(c->version == 1 && c->type == Row::Normative))
            DocMgr::annulPreviousVersionParts(r, c, group);
    }
    // Comes last so that the inserted row holds the merged cells, and so that the calls above
    // still see the head with its own id and state.
    insertOne(c, group);
}

} // namespace
