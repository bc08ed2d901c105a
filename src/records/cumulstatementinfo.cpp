/*
 * Ties each field of a statement row to its XML name, SQL name and member in one table, columns(),
 * and runs loading, saving, clearing and comparing as loops over it. Edits arrive as a SQL column
 * name with a text and pass through setField, which accepts only the columns marked editable. The
 * rest works on parts of a row (project, normative, contract, people) and names its fields
 * directly, so a new field belongs in the table and also in the part methods that should cover it.
 * Several choices depend on the row's type.
 */
#include "records/cumulstatementinfo.h"

#include "Utils/Sql/numberutils.h"
#include "records/emptytext.h"
#include "records/xmlsink.h"

#include <QDomElement>
#include <QSqlRecord>
#include <QVector>

#include <cmath>

namespace {

using Row = CumulStatementInfo;

// One field of the row under its two names. Exactly one member pointer is set.
struct Column
{
    const char* xml;
    const char* sql;
    // The width of the member that is set decides how a value is converted; the code below tests
    // text first, then wide, then small, and takes tiny as what remains.
    qint64 Row::*wide = nullptr;
    qint16 Row::*small = nullptr;
    qint8 Row::*tiny = nullptr;
    QString Row::*text = nullptr;
    bool editable = false; // setField accepts it

    bool isText() const { return text != nullptr; }

    // Call it for number columns only: a text column has all three number pointers null, and the
    // last branch would go through a null member pointer.
    qint64 number(const Row& row) const
    {
        if (wide)
            return row.*wide;
        return small ? qint64(row.*small) : qint64(row.*tiny);
    }

    // A value too wide for its field keeps only its low bits: 70000 put into a 16-bit field
    // becomes 4464. As with number(), the column must not be a text one.
    void setNumber(Row& row, qint64 value) const
    {
        if (wide)
            row.*wide = value;
        else if (small)
            row.*small = qint16(value);
        else
            row.*tiny = qint8(value);
    }

    // 64-bit values stay 64-bit; the small ones travel as int.
    QVariant sqlValue(const Row& row) const
    {
        if (isText())
            return row.*text;
        return wide ? QVariant(qlonglong(row.*wide)) : QVariant(int(number(row)));
    }

    QString xmlValue(const Row& row) const
    {
        return isText() ? row.*text : QString::number(number(row));
    }

    // Numbers go through int unless the field is 64-bit; a malformed text is 0.
    void setFromText(Row& row, const QString& value) const
    {
        if (isText())
            row.*text = value;
        else
            setNumber(row, wide ? value.toLongLong() : qint64(value.toInt()));
    }
};

// 64-bit columns have one name for XML and SQL and are not editable, so setField cannot change the
// ids of a row.
Column wideColumn(const char* name, qint64 Row::*member)
{
    Column c{name, name};
    c.wide = member;
    return c;
}

// The XML name comes first, the SQL name second; swapping them compiles but breaks both forms.
// Fields are closed to setField unless the caller says otherwise.
Column smallColumn(const char* xml, const char* sql, qint16 Row::*member, bool editable = false)
{
    Column c{xml, sql};
    c.small = member;
    c.editable = editable;
    return c;
}

Column tinyColumn(const char* name, qint8 Row::*member, bool editable = false)
{
    Column c{name, name};
    c.tiny = member;
    c.editable = editable;
    return c;
}

// Text columns are open to setField without further marking.
Column textColumn(const char* xml, const char* sql, QString Row::*member)
{
    Column c{xml, sql};
    c.text = member;
    c.editable = true;
    return c;
}

Column textColumn(const char* name, QString Row::*member)
{
    return textColumn(name, name, member);
}

// The 44 fields in serialisation order: every reader and writer follows it.
const QVector<Column>& columns()
{
    // The position of an entry matters beyond the output order: columnName() counts from
    // name_invest at index 10 to remarks at index 42. A field inserted between or before them
    // shifts the statement columns, and the constants below must then follow.
    static const QVector<Column> list{
        wideColumn("id", &Row::id),
        wideColumn("smet_id", &Row::smet_id),
        wideColumn("doc_id", &Row::doc_id),
        smallColumn("version", "version", &Row::version),
        tinyColumn("type", &Row::type),
        wideColumn("project_item_id", &Row::project_item_id),
        smallColumn("project_item_vers", "project_item_vers", &Row::project_item_vers),
        tinyColumn("type_version", &Row::type_version),
        smallColumn("col_number_main", "col_number_main", &Row::col_number_main),
        smallColumn("col_number_secondary", "col_number_secondary", &Row::col_number_secondary),
        textColumn("name_invest", &Row::name_invest),
        textColumn("name_works", &Row::name_works),
        textColumn("num_task", &Row::num_task),
        textColumn("date_assignment", &Row::date_assignment),
        textColumn("grounding", "obosn", &Row::grounding),
        textColumn("project_estimate_number", "prj_est_number", &Row::project_estimate_number),
        textColumn("project_estimate_cost", "prj_est_cost", &Row::project_estimate_cost),
        smallColumn("project_number_points", "prj_num_points", &Row::project_number_points, true),
        textColumn("project_date_issue", "prj_date_issue", &Row::project_date_issue),
        textColumn("date_get_paper", &Row::date_get_paper),
        textColumn("date_get_electr", &Row::date_get_electr),
        textColumn("conclusion", &Row::conclusion),
        textColumn("state_num_date", &Row::state_num_date),
        textColumn("state_date_get", &Row::state_date_get),
        textColumn("norm_est_number", &Row::norm_est_number),
        smallColumn("norm_number_points", "norm_number_points", &Row::norm_number_points, true),
        textColumn("norm_estimate_cost", "norm_est_cost", &Row::norm_estimate_cost),
        textColumn("norm_mat_cost", &Row::norm_mat_cost),
        textColumn("norm_date_issue", &Row::norm_date_issue),
        textColumn("contr_est_number", &Row::contr_est_number),
        textColumn("contr_contract_number", &Row::contr_contract_number),
        textColumn("contr_estimate_cost", "contr_est_cost", &Row::contr_estimate_cost),
        textColumn("contr_date_ref_agree", &Row::contr_date_ref_agree),
        textColumn("contr_date_agree", &Row::contr_date_agree),
        textColumn("contr_date_issue", &Row::contr_date_issue),
        textColumn("contr_tender_coeff", &Row::contr_tender_coeff),
        textColumn("executor", &Row::executor),
        textColumn("manager", &Row::manager),
        textColumn("contractor", &Row::contractor),
        textColumn("designer", &Row::designer),
        textColumn("design_organize", &Row::design_organize),
        textColumn("constructor", &Row::constructor),
        textColumn("remarks", &Row::remarks),
        tinyColumn("is_show", &Row::is_show, true),
    };
    return list;
}

// Editable columns 2 to 34 of the statement table are the fields from
// name_invest to remarks.
const int FirstEditableColumn = 2;
const int LastEditableColumn = 34;
const int FieldOfFirstEditableColumn = 10;

// Searches by the SQL name, which may differ from the XML one: "obosn" is found, "grounding" is
// not. The pointer leads into the static table and stays valid after the call.
const Column* columnBySql(const QString& sql)
{
    for (const Column& column : columns()) {
        if (sql == QLatin1String(column.sql))
            return &column;
    }
    return nullptr;
}

void append(QStringList& names, QVariantList& values, const char* name, const QVariant& value)
{
    names << QLatin1String(name);
    values << value;
}

const QLatin1String PeopleSeparator(" / ");

// Other people besides the executor, by SQL column.
const QVector<QPair<const char*, QString Row::*>>& otherPeople()
{
    // The executor is left out because it is a list that grows through joinExecutors, while these
    // five hold a single text that is replaced or filled in.
    static const QVector<QPair<const char*, QString Row::*>> list{
        {"manager", &Row::manager},
        {"contractor", &Row::contractor},
        {"designer", &Row::designer},
        {"design_organize", &Row::design_organize},
        {"constructor", &Row::constructor},
    };
    return list;
}

// An executor list with one more name. A name already in the list is not
// repeated; an empty list becomes the name alone, without a separator.
QString joinExecutors(const QString& list, const QString& name)
{
    if (name.isEmpty() || list.contains(name))
        return list;
    if (list.isEmpty())
        return name;
    // List "A" and name "B" give "A / B".
    return list + PeopleSeparator + name;
}

// Costs are stored as text, so they are compared as numbers: different spellings of zero must
// count alike. The tolerance also takes in a remainder too small to be a cost.
bool isZeroCost(const QString& text)
{
    return std::fabs(NumberUtils::parseDouble(text)) <= 1e-12;
}

} // namespace

CumulStatementInfo::CumulStatementInfo()
{
    for (const Column& column : columns()) {
        if (column.isText())
            this->*column.text = emptyText();
    }
}

void CumulStatementInfo::clear()
{
    // The key fields are reset too, so isEmpty() holds afterwards.
    for (const Column& column : columns()) {
        if (column.isText())
            (this->*column.text).clear();
        else
            column.setNumber(*this, 0);
    }
}

bool CumulStatementInfo::isEmpty() const
{
    // Only smet_id decides: a row with other fields filled in still counts as empty while it is 0.
    return smet_id == 0;
}

void CumulStatementInfo::sharedDelete(CumulStatementInfo* row)
{
    // Deleter that copyFromNode gives to its shared pointer; it runs when the last reference goes.
    delete row;
}

QSharedPointer<CumulStatementInfo> CumulStatementInfo::copyFromNode(
    const QSharedPointer<CumulStatementInfo>& row)
{
    // A null row gives a null pointer; otherwise the caller gets a separate object, and changes to
    // it do not reach the original.
    if (!row)
        return {};
    return QSharedPointer<CumulStatementInfo>(new CumulStatementInfo(*row), &sharedDelete);
}

void CumulStatementInfo::fromXml(const QDomElement& element)
{
    // Each field is overwritten, as a missing attribute falls back to emptyText(); nothing of the
    // row's earlier content survives a load.
    for (const Column& column : columns())
        column.setFromText(*this, element.attribute(QLatin1String(column.xml), emptyText()));
}

void CumulStatementInfo::fromSqlRecord(const QSqlRecord& record)
{
    for (const Column& column : columns()) {
        // A column absent from the record yields an invalid QVariant, which reads as empty text or
        // 0. A query that selects only some columns therefore resets the other fields instead of
        // keeping them.
        const QVariant value = record.value(QLatin1String(column.sql));
        if (column.isText())
            this->*column.text = value.toString();
        else
            column.setNumber(*this, column.wide ? value.toLongLong() : qint64(value.toInt()));
    }
}

void CumulStatementInfo::toXml(QDomElement& element) const
{
    DomXmlSink sink(element);
    writeTo(sink);
}

void CumulStatementInfo::writeXml(QXmlStreamWriter& writer) const
{
    StreamXmlSink sink(writer);
    writeTo(sink);
}

void CumulStatementInfo::writeTo(XmlSink& sink) const
{
    // Shared by toXml and writeXml, so the DOM and stream forms carry the same attributes in the
    // same order.
    for (const Column& column : columns())
        sink.attribute(column.xml, column.xmlValue(*this));
}

void CumulStatementInfo::toSqlFields(QStringList& names, QVariantList& values) const
{
    // Writes the whole row, key fields included; for a partial update use the part methods further
    // down.
    for (const Column& column : columns())
        append(names, values, column.sql, column.sqlValue(*this));
}

void CumulStatementInfo::setField(const QString& column, const QString& text)
{
    // An unknown or non-editable column is ignored without notice, so a caller that must know
    // whether the edit took effect has to compare the field itself.
    const Column* found = columnBySql(column);
    if (found && found->editable)
        found->setFromText(*this, text);
}

void CumulStatementInfo::setFields(const QStringList& columns, const QVariantList& values)
{
    // Checked before the first assignment, so lists of different length change nothing. The
    // parameter hides the function columns() in this method.
    if (columns.size() != values.size())
        return;
    for (int i = 0; i < columns.size(); ++i)
        setField(columns.at(i), values.at(i).toString());
}

QString CumulStatementInfo::columnName(int index)
{
    if (index < FirstEditableColumn || index > LastEditableColumn)
        return QString();
    // Index 6 gives 10 + 6 - 2 = 14, the entry of grounding, so the result is "obosn". This is the
    // SQL name, the one setField expects.
    return QLatin1String(
        columns().at(FieldOfFirstEditableColumn + index - FirstEditableColumn).sql);
}

void CumulStatementInfo::copyNames(const CumulStatementInfo& other)
{
    name_invest = other.name_invest;
    name_works = other.name_works;
    grounding = other.grounding;
}

void CumulStatementInfo::copyNormPart(const CumulStatementInfo& other)
{
    // Takes over number, points and both costs; norm_date_issue stays the row's own, though
    // isNormPartEmpty counts it as belonging to the part.
    norm_est_number = other.norm_est_number;
    norm_number_points = other.norm_number_points;
    norm_estimate_cost = other.norm_estimate_cost;
    norm_mat_cost = other.norm_mat_cost;
}

void CumulStatementInfo::copyContractPart(const CumulStatementInfo& other)
{
    // Takes over the two numbers and the cost; the contract dates and the tender coefficient
    // remain as they were.
    contr_est_number = other.contr_est_number;
    contr_contract_number = other.contr_contract_number;
    contr_estimate_cost = other.contr_estimate_cost;
}

void CumulStatementInfo::mergePeople(const CumulStatementInfo& other)
{
    // Executors accumulate, whereas the other five people are replaced by those of the other row,
    // even where its text is empty.
    executor = joinExecutors(executor, other.executor);
    for (const auto& person : otherPeople())
        this->*person.second = other.*person.second;
}

void CumulStatementInfo::setDateIssueByType(const QString& date)
{
    // A contract row gets its own issue date: hasDateIssueByType tests that
    // one, and the filler of missing dates calls this after it.
    switch (type) {
    case Project: project_date_issue = date; break;
    case Normative: norm_date_issue = date; break;
    case Contract: contr_date_issue = date; break;
    default: break;
    }
}

bool CumulStatementInfo::hasDateIssueByType() const
{
    // For a type outside these three the answer is false and setDateIssueByType changes nothing,
    // so setting a date does not turn it true.
    switch (type) {
    case Project: return !project_date_issue.isEmpty();
    case Normative: return !norm_date_issue.isEmpty();
    case Contract: return !contr_date_issue.isEmpty();
    default: return false;
    }
}

QString CumulStatementInfo::numberByType() const
{
    // Falls back to the project number for an unlisted type, where sectionNumber gives an empty
    // text; the two agree for the three known types.
    switch (type) {
    case Normative: return norm_est_number;
    case Contract: return contr_est_number;
    default: return project_estimate_number;
    }
}

QString CumulStatementInfo::sectionNumber() const
{
    switch (type) {
    case Project: return project_estimate_number;
    case Normative: return norm_est_number;
    case Contract: return contr_est_number;
    default: return QStringLiteral("");
    }
}

bool CumulStatementInfo::sameKey(const CumulStatementInfo& other) const
{
    // The row's own id is not compared, so two stored rows with different ids can have the same
    // key.
    return smet_id == other.smet_id && doc_id == other.doc_id && version == other.version
        && type == other.type && project_item_id == other.project_item_id
        && project_item_vers == other.project_item_vers;
}

bool CumulStatementInfo::sameKeyAndColumn(const CumulStatementInfo& other) const
{
    return sameKey(other) && col_number_main == other.col_number_main
        && col_number_secondary == other.col_number_secondary;
}

bool CumulStatementInfo::isNormPartEmpty() const
{
    // Points and costs count as empty at zero, the texts only when they have no characters. The
    // fields tested are the five that normFieldsToSql resets, and the two lists should change
    // together.
    return norm_est_number.isEmpty() && norm_number_points == 0
        && isZeroCost(norm_estimate_cost) && isZeroCost(norm_mat_cost)
        && norm_date_issue.isEmpty();
}

bool CumulStatementInfo::isContractPartEmpty() const
{
    // Covers the seven fields that contractFieldsToSql resets; a date or coefficient alone makes
    // the part non-empty.
    return contr_est_number.isEmpty() && contr_contract_number.isEmpty()
        && isZeroCost(contr_estimate_cost) && contr_date_ref_agree.isEmpty()
        && contr_date_agree.isEmpty() && contr_date_issue.isEmpty()
        && contr_tender_coeff.isEmpty();
}

void CumulStatementInfo::normFieldsToSql(QStringList& names, QVariantList& values)
{
    // Costs are reset to a zero text rather than an empty one, and isNormPartEmpty judges them by
    // value. No field of a row is read here: the lists describe a blank part.
    const QString zeroCost = QStringLiteral("0.0");
    append(names, values, "norm_est_number", emptyText());
    append(names, values, "norm_number_points", 0);
    append(names, values, "norm_est_cost", zeroCost);
    append(names, values, "norm_mat_cost", zeroCost);
    append(names, values, "norm_date_issue", emptyText());
}

void CumulStatementInfo::contractFieldsToSql(QStringList& names, QVariantList& values)
{
    append(names, values, "contr_est_number", emptyText());
    append(names, values, "contr_contract_number", emptyText());
    append(names, values, "contr_est_cost", QStringLiteral("0.0"));
    append(names, values, "contr_date_ref_agree", emptyText());
    append(names, values, "contr_date_agree", emptyText());
    append(names, values, "contr_date_issue", emptyText());
    append(names, values, "contr_tender_coeff", emptyText());
}

void CumulStatementInfo::normPartToSql(int rowType, QStringList& names,
                                       QVariantList& values) const
{
    // Goes by the rowType argument, not by the row's own type. Above Contract nothing is added;
    // Normative gets the normative and contract parts, 5 + 7 = 12 fields; any other value gets the
    // 7 contract fields alone.
    if (rowType > Contract)
        return;
    if (rowType == Normative) {
        append(names, values, "norm_est_number", norm_est_number);
        append(names, values, "norm_number_points", int(norm_number_points));
        append(names, values, "norm_est_cost", norm_estimate_cost);
        append(names, values, "norm_mat_cost", norm_mat_cost);
        append(names, values, "norm_date_issue", norm_date_issue);
    }
    append(names, values, "contr_est_number", contr_est_number);
    append(names, values, "contr_contract_number", contr_contract_number);
    append(names, values, "contr_est_cost", contr_estimate_cost);
    append(names, values, "contr_date_ref_agree", contr_date_ref_agree);
    append(names, values, "contr_date_agree", contr_date_agree);
    append(names, values, "contr_date_issue", contr_date_issue);
    append(names, values, "contr_tender_coeff", contr_tender_coeff);
}

void CumulStatementInfo::peopleToSql(const CumulStatementInfo& other, QStringList& names,
                                     QVariantList& values) const
{
    for (const auto& person : otherPeople()) {
        // Offers the other row's person only where this row has none, so names already present are
        // not overwritten; mergePeople does the opposite. The row itself stays unchanged, and the
        // lists may come back with nothing added.
        if ((this->*person.second).isEmpty())
            append(names, values, person.first, other.*person.second);
    }
}

void CumulStatementInfo::peopleFieldsToSql(QStringList& names, QVariantList& values,
                                           const QString& executorText) const
{
    // This row's executor goes behind the given list: executorText "A" and executor "B" are
    // written as "A / B". The field itself is not updated.
    append(names, values, "executor", joinExecutors(executorText, executor));
    for (const auto& person : otherPeople())
        append(names, values, person.first, this->*person.second);
}

void CumulStatementInfo::setColumnNumber(const QString& text)
{
    // A main number of 0 means not numbered yet; once it is set, later calls leave both numbers
    // alone.
    if (col_number_main != 0)
        return;
    if (!text.contains(QLatin1Char('.'))) {
        col_number_main = qint16(text.toInt());
        // A text without a dot opens the numbering below it: "12" gives main 12, secondary 1.
        col_number_secondary = 1;
        return;
    }
    const QStringList parts = text.split(QLatin1Char('.'));
    col_number_main = qint16(parts.first().toInt());
    // The secondary number is the one after the given: "12.3" gives 12 and 4. With more dots only
    // the first and last pieces count, so "1.2.5" gives 1 and 6.
    col_number_secondary = qint16(parts.last().toInt() + 1);
}

void CumulStatementInfo::parseColumnNumber(const QString& text)
{
    if (col_number_main != 0)
        return;
    if (text.contains(QLatin1Char('.'))) {
        // Must run while col_number_main is still 0, or setColumnNumber would return at once.
        setColumnNumber(text);
        return;
    }
    // Unlike setColumnNumber, a text without a dot moves on to the next main number and leaves the
    // secondary one as it is: "12" gives main 13.
    col_number_main = qint16(text.toInt() + 1);
}

bool CumulStatementInfo::operator==(const CumulStatementInfo& other) const
{
    for (const Column& column : columns()) {
        // The text test comes first because number() is not valid for a text column. All fields
        // take part, id included, so rows that satisfy sameKeyAndColumn can still be unequal.
        if (column.isText() ? this->*column.text != other.*column.text
                            : column.number(*this) != column.number(other))
            return false;
    }
    return true;
}
