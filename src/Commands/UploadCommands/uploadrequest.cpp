/*
 * Turns the XML request that closes an upload into one ExpandedDocInfo. Small typed readers feed
 * both public functions, which share the readers of acts and of the statement row but fill
 * different sets of fields. The caller passes in the current moment, so the dates set within one
 * record agree to the second. The kind has to be read before the acts, since it decides whether
 * they are read.
 */
#include "Commands/UploadCommands/uploadrequest.h"

#include "Utils/Sql/numberutils.h"
#include "records/attrvaluesxml.h"

#include <QDomElement>

namespace {

// Fourteen digits without separators: 5 March 2024, 09:07:02 gives 20240305090702, so comparing
// two stamps as text also orders them in time.
const char* const kStampFormat = "yyyyMMddhhmmss";
const char* const kDayFormat = "dd.MM.yyyy";
// Estimates take the tabs of their indicators open.
const char* const kEstimateWidgets = "1111";

QString text(const QDomElement& request, const char* name)
{
    return request.attribute(QLatin1String(name));
}

qint64 id(const QDomElement& request, const char* name)
{
    return text(request, name).toLongLong();
}

int number(const QDomElement& request, const char* name)
{
    return text(request, name).toInt();
}

double real(const QDomElement& request, const char* name)
{
    return text(request, name).toDouble();
}

// Every "act_value" child in document order; the sum is read as a client
// writes it ("," or blanks accepted).
QList<DocActInfo> readActs(const QDomElement& request)
{
    QList<DocActInfo> acts;
    for (QDomElement child = request.firstChildElement(QStringLiteral("act_value")); !child.isNull();
         child = child.nextSiblingElement(QStringLiteral("act_value"))) {
        DocActInfo act;
        act.smet_id = number(child, "smet_id");
        act.smet_name = text(child, "smet_name");
        act.sum = NumberUtils::parseDouble(text(child, "sum"));
        act.period_end = text(child, "period_end");
        act.period_begin = text(child, "period_begin");
        act.date_create = text(child, "date_create");
        act.act_no = number(child, "act_no");
        acts << act;
    }
    return acts;
}

// The first "cumul_item" child only; none without one.
QSharedPointer<CumulStatementInfo> readCumulItem(const QDomElement& request)
{
    const QDomElement child = request.firstChildElement(QStringLiteral("cumul_item"));
    // A null pointer means that the request carries no row; users of the record test it before
    // they touch the row.
    if (child.isNull())
        return {};
    // The row is released through sharedDelete and not a plain delete, so the deleter has to be
    // named here, where the pointer takes ownership.
    QSharedPointer<CumulStatementInfo> row(new CumulStatementInfo, &CumulStatementInfo::sharedDelete);
    row->fromXml(child);
    return row;
}

void readPlan(const QDomElement& request, DocPlanInfo& plan)
{
    plan.plan_version = qint16(number(request, "plan_version"));
    plan.fact_version = qint16(number(request, "fact_version"));
    plan.start_date_plan = text(request, "start_date_plan");
    plan.complited = real(request, "complited");
    plan.percent_fact = text(request, "percent_fact");
    plan.percent_plan = text(request, "percent_plan");
    plan.cost_dog = real(request, "cost_dog");
    plan.cost_plan = real(request, "cost_plan");
    plan.rent_plan = real(request, "rent_plan");
    plan.rent_dog = real(request, "rent_dog");
    plan.contractors = text(request, "contractors");
    plan.start_date_fact = text(request, "start_date_fact");
    plan.finish_date_fact = text(request, "finish_date_fact");
    plan.finish_date_plan = text(request, "finish_date_plan");
    plan.prognosis_date = text(request, "prognosis_date");
    plan.plan_state = qint8(number(request, "plan_state"));
}

} // namespace

namespace UploadRequest {

ExpandedDocInfo readCreateDoc(const QDomElement& request, const QString& filePath, const QDateTime& now)
{
    ExpandedDocInfo record;
    record.parent_id = id(request, "parent_id");
    record.empl_id = id(request, "empl_id");
    // Narrowed before it is compared: the tests for an estimate below see the 8-bit kind, so 258
    // counts as 2.
    record.type = qint8(number(request, "type"));
    record.name = text(request, "name");
    record.extension = text(request, "extension");
    record.code = text(request, "code");
    // Set ahead of version_date and date_changed, which copy it. CreateDocCommmand also parses it
    // back to date the statement row, so its format must match the one used there.
    record.date = now.toString(QLatin1String(kStampFormat));
    record.desc = text(request, "desc");
    record.path = filePath;
    record.password = text(request, "password");
    record.smeta_indicators = text(request, "smeta_indicators");
    if (record.type == DocInfo::Estimate)
        record.info_widgets_state = QLatin1String(kEstimateWidgets);
    else
        record.info_widgets_state.clear();
    record.version = 1;
    record.comment = text(request, "first_rev_comment");
    record.version_date = record.date;
    record.date_changed = record.date;
    readPlan(request, record.plan.edit());
    if (record.type == DocInfo::Estimate)
        record.acts = readActs(request);
    record.doc_sum = text(request, "doc_sum");
    record.rows = qint16(number(request, "rasc_count"));
    record.id_vid = id(request, "id_vid");
    record.cumul_statement_id = id(request, "cumul_statement_id");
    record.cumul_statement_connect_doc_id = id(request, "cumul_statement_connect_doc_id");
    record.cumul_statement_connect_vers = qint16(number(request, "cumul_statement_connect_vers"));
    record.attr_values = DocAttributeMgr::readAttrValues(request);
    record.cumul_statement = readCumulItem(request);
    return record;
}

// The parent, the author and date_changed are not read: CreateDocVersionCommand sets them from the
// cached document, the session and the clock once the user's access is settled.
ExpandedDocInfo readCreateDocVersion(const QDomElement& request, const QString& filePath, const QDateTime& now)
{
    ExpandedDocInfo record;
    record.id = id(request, "id");
    record.comment = text(request, "comment");
    record.version_date = now.toString(QLatin1String(kStampFormat));
    record.path = filePath;
    record.doc_sum = text(request, "doc_sum");
    record.type = qint8(number(request, "type"));
    record.extension = text(request, "extension");
    record.rows = qint16(number(request, "rasc_count"));
    record.smeta_indicators = text(request, "smeta_indicators");
    if (record.type == DocInfo::Estimate)
        record.acts = readActs(request);
    record.cumul_statement = readCumulItem(request);
    // The row's day is set here because this record leaves its date field unset; for a new
    // document the command derives the day from that field.
    if (record.cumul_statement)
        record.cumul_statement->setDateIssueByType(now.toString(QLatin1String(kDayFormat)));
    return record;
}

} // namespace UploadRequest
