/*
 * Copies document tree records deeply, finds the building above a node and serialises a record as
 * XML. The public toXml and writeXml methods wrap their target in a sink and hand it to writeTo,
 * which writes the common attributes first and then branches on type. Links stop early with their
 * nested source, while other kinds go on to status, people and the parts of their kind. Users,
 * version numbers, acts, reconcilements and a plan's building are not held in the record but
 * fetched from RecordSources while writing.
 */
#include "records/docinfo.h"

#include "Utils/Sql/numberutils.h"
#include "records/conclusioninfo.h"
#include "records/emptytext.h"
#include "records/recordsources.h"
#include "records/userinfo.h"
#include "records/xmlsink.h"
#include "serversettings.h"

#include <QSet>

namespace {

// Copies row by row because copying the list alone would only copy the shared pointers. A null
// entry stays null in its place, so the copy has the same length and order.
QList<QSharedPointer<CumulStatementInfo>> copyRows(
    const QList<QSharedPointer<CumulStatementInfo>>& rows)
{
    QList<QSharedPointer<CumulStatementInfo>> copies;
    copies.reserve(rows.size());
    for (const auto& row : rows)
        copies << CumulStatementInfo::copyFromNode(row);
    return copies;
}

// The parent_id of a top-level record; a walk up the tree stops here instead of looking it up.
const qint64 TopOfTree = -1;

} // namespace

// These seven texts start from emptyText(), while the other strings are default-constructed and
// therefore null.
DocInfo::DocInfo()
    : path(emptyText())
    , status_comment(emptyText())
    , doc_sum(emptyText())
    , hist_params(emptyText())
    , hist_date(emptyText())
    , smeta_indicators(emptyText())
    , info_widgets_state(emptyText())
{
}

// Written by hand because src_info is a unique_ptr and the statement rows need their own copies. A
// member added to the class must be added here too, or copies will silently carry its default
// value. Copying src_info calls this constructor again, so a link's source is copied with its own
// nested data.
DocInfo::DocInfo(const DocInfo& other)
    : id(other.id)
    , parent_id(other.parent_id)
    , owner(other.owner)
    , checker_id(other.checker_id)
    , status(other.status)
    , id_vid(other.id_vid)
    , cumul_statement_id(other.cumul_statement_id)
    , cumul_statement_connect_doc_id(other.cumul_statement_connect_doc_id)
    , user_start_agree_id(other.user_start_agree_id)
    , empl_id(other.empl_id)
    , responsible_id(other.responsible_id)
    , stage_agree(other.stage_agree)
    , rows(other.rows)
    , cumul_statement_connect_vers(other.cumul_statement_connect_vers)
    , type(other.type)
    , access(other.access)
    , is_agree(other.is_agree)
    , hist_type(other.hist_type)
    , parent_perm(other.parent_perm)
    , dvk_checking_available(other.dvk_checking_available)
    , conclusion_tab_available(other.conclusion_tab_available)
    , start_agree(other.start_agree)
    , is_show_changes_cs(other.is_show_changes_cs)
    , name(other.name)
    , extension(other.extension)
    , code(other.code)
    , date(other.date)
    , desc(other.desc)
    , path(other.path)
    , status_date_stored(other.status_date_stored)
    , date_changed(other.date_changed)
    , password(other.password)
    , status_date(other.status_date)
    , status_date_finish(other.status_date_finish)
    , status_comment(other.status_comment)
    , doc_sum(other.doc_sum)
    , hist_params(other.hist_params)
    , hist_date(other.hist_date)
    , smeta_indicators(other.smeta_indicators)
    , info_widgets_state(other.info_widgets_state)
    , attr_values(other.attr_values)
    , src_info(other.src_info ? std::make_unique<DocInfo>(*other.src_info) : nullptr)
    , cumul_statement(CumulStatementInfo::copyFromNode(other.cumul_statement))
    , cumul_statement_rows(copyRows(other.cumul_statement_rows))
    , building(other.building)
    , plan(other.plan)
    , bread_crumbs(other.bread_crumbs)
    , bread_crumb_ids(other.bread_crumb_ids)
{
}

DocInfo& DocInfo::operator=(const DocInfo& other)
{
    // The copy is complete before anything of this record is released, so
    // assigning a record from its own link source is safe too.
    if (this != &other) {
        // The line below uses the defaulted move assignment, so it does not come back into this
        // operator.
        DocInfo copy(other);
        *this = std::move(copy);
    }
    return *this;
}

DocInfo::~DocInfo() = default;

void DocInfo::toXml(QDomElement& element, QDomDocument& document,
                    const RecordSources& sources) const
{
    DomXmlSink sink(document, element);
    writeTo(sink, sources, false);
}

// The caller must not have put text or children into the element yet, because a stream writer
// cannot add attributes after content.
void DocInfo::writeXml(QXmlStreamWriter& writer, const RecordSources& sources) const
{
    StreamXmlSink sink(writer);
    writeTo(sink, sources, true);
}

void DocInfo::writeXml(XmlTextWriter& writer, const RecordSources& sources) const
{
    TextXmlSink sink(writer);
    writeTo(sink, sources, true);
}

// Climbs one parent per step and writes to building only on success. With parentId 12, whose
// parent is 7, and 7 a building, the second lookup returns 7. With parentId -1 the loop body never
// runs and the result is false.
bool DocInfo::findBuilding(qint64 parentId, const DocumentLookup& lookup, DocInfo& building)
{
    // Guards against a cycle in the parent links: for 12 -> 7 -> 12 the second visit to 12 ends
    // the loop, which would otherwise run forever.
    QSet<qint64> passed;
    for (qint64 current = parentId; current != TopOfTree && !passed.contains(current);) {
        passed.insert(current);
        DocInfo ancestor;
        if (!lookup(current, ancestor))
            return false;
        // The test includes the starting id itself, so a building passed as parentId is its own
        // answer.
        if (ancestor.type == Building) {
            building = ancestor;
            return true;
        }
        current = ancestor.parent_id;
    }
    return false;
}

// Attributes come before children in the stream form, so the order of the
// steps below is also the order the kinds need.
void DocInfo::writeTo(XmlSink& sink, const RecordSources& sources, bool withReconcilements) const
{
    sink.attribute("id", id);
    sink.attribute("parent_id", parent_id);
    sink.attribute("path", path);
    // The small integer fields are widened to int because qint8 is a character type in C++.
    sink.attribute("type", int(type));
    sink.attribute("name", name);
    sink.attribute("date", date);
    sink.attribute("date_changed", date_changed);
    sink.attribute("access", int(access));
    sink.flag("parent_perm", parent_perm);
    // The order of the user's fields is chosen per call: the owner uses a different one from the
    // checker and the responsible person.
    sink.user(QStringLiteral("owner"), sources.getUser(owner),
              XmlSink::UserOrder::IdParentTypeTexts);
    sink.attribute("extension", extension);
    if (type != Folder && type != Link) {
        // A document with no counted version still reports version 1: 0 is written as 1, 3 stays
        // 3. BareFolder is not excluded here, unlike Folder and Link.
        const int lastVersion = sources.getLastVersionNumber(id);
        sink.attribute("cur_ver", lastVersion == 0 ? 1 : lastVersion);
    }
    sink.flag("dvk_checking_available", dvk_checking_available);
    sink.flag("conclusion_tab_available", conclusion_tab_available);
    sink.attribute("is_agree", int(is_agree));
    sink.flag("start_agree", start_agree);
    sink.attribute("stage_agree", int(stage_agree));
    sink.attribute("user_start_agree_id", user_start_agree_id);
    sink.attribute("empl_id", empl_id);
    sink.attribute("smeta_indicators", smeta_indicators);
    sink.attribute("info_widgets_state", info_widgets_state);

    // A link carries only the common attributes above and its source. Without src_info it gets no
    // child at all, and the return keeps its own status, people and attribute values out of the
    // output.
    if (type == Link) {
        if (src_info) {
            sink.startChild(QStringLiteral("src_info"));
            // The source is written by its own type, so a link to an estimate nests that
            // estimate's acts. Passing the flag on lets a linked conclusion keep its
            // reconcilements in the stream forms.
            src_info->writeTo(sink, sources, withReconcilements);
            sink.endChild();
        }
        return;
    }

    writeStatusAndPeople(sink, sources);
    if (type != Folder && type != BareFolder) {
        sink.attribute("code", code);
        sink.attribute("doc_sum", doc_sum);
        if (type == CumulativeStatement) {
            for (const auto& row : cumul_statement_rows) {
                // Skipped before startChild, so a null row leaves no empty element behind.
                if (!row)
                    continue;
                sink.startChild(QStringLiteral("cumul_statement"));
                row->writeTo(sink);
                sink.endChild();
            }
        }
    }
    // Building and plan data are attributes, yet they may follow the statement rows in the code
    // because a record has one type and never takes both branches.
    if (type == Building)
        writeBuilding(sink);
    if (type == CalendarPlan)
        writePlan(sink, sources);
    if (type != BareFolder)
        sink.attrValues(attr_values);
    // Estimates write their acts regardless of the setting, which decides only for folders.
    if (type == Estimate || (type == Folder && ServerSettings::getShowFolderActs()))
        writeActs(sink, sources);
    if (withReconcilements && type == Conclusion)
        writeReconcilements(sink, sources);
}

void DocInfo::writeStatusAndPeople(XmlSink& sink, const RecordSources& sources) const
{
    sink.attribute("desc", desc);
    sink.attribute("status", status);
    sink.attribute("status_date", status_date);
    sink.attribute("status_date_finish", status_date_finish);
    sink.attribute("status_comment", status_comment);
    // Only estimates write these five fields, so an id_vid held by another kind stays out of the
    // XML.
    if (type == Estimate) {
        sink.attribute("id_vid", id_vid);
        sink.attribute("cumul_statement_id", cumul_statement_id);
        sink.attribute("cumul_statement_connect_doc_id", cumul_statement_connect_doc_id);
        sink.attribute("cumul_statement_connect_vers", int(cumul_statement_connect_vers));
        sink.flag("is_show_changes_cs", is_show_changes_cs);
    }
    sink.user(QStringLiteral("checker"), sources.getUser(checker_id),
              XmlSink::UserOrder::IdTextsTypeParent);
    sink.user(QStringLiteral("responsible"), sources.getUser(responsible_id),
              XmlSink::UserOrder::IdTextsTypeParent);
}

void DocInfo::writeBuilding(XmlSink& sink) const
{
    // In this const method the arrow reads the part without creating it. A building whose data was
    // never filled writes the defaults, such as cur_stage -1 and is_active true.
    sink.attribute("region", building->region);
    sink.attribute("adress", building->adress);
    sink.flag("is_active", building->is_active);
    sink.attribute("cur_stage", int(building->cur_stage));
    sink.attribute("year_start", building->year_start);
    sink.attribute("year_finish", building->year_finish);
    sink.attribute("investor", building->investor);
    sink.attribute("customer", building->customer);
    sink.attribute("our_org", building->our_org);
    sink.attribute("technadzor", building->technadzor);
    sink.attribute("build_state", int(building->build_state));
    sink.attribute("contractors", building->contractors);
    sink.attribute("designers", building->designers);
}

void DocInfo::writePlan(XmlSink& sink, const RecordSources& sources) const
{
    // A local copy to be filled by the search. It is not const, so reading found.building may
    // create the part, but only in this copy.
    DocInfo found;
    // When no building is found, object, address and region are left out altogether instead of
    // being written empty. The plan's own fields of that kind are not used as a fallback.
    if (parent_id != TopOfTree && sources.findBuildingAbove(parent_id, found)) {
        sink.attribute("object", found.name);
        sink.attribute("address", found.building->adress);
        sink.attribute("region", found.building->region);
    }
    auto amount = [](double value) { return NumberUtils::variantToString(value); };
    sink.attribute("header", plan->header);
    sink.attribute("cur_stage", int(plan->cur_stage));
    sink.attribute("plan_version", int(plan->plan_version));
    sink.attribute("fact_version", int(plan->fact_version));
    // Six significant digits, not six decimals: 33.3333333 gives "33.3333" and 50 gives "50".
    sink.attribute("complited", QString::number(plan->complited, 'g', 6));
    sink.attribute("percent_fact", plan->percent_fact);
    sink.attribute("percent_plan", plan->percent_plan);
    sink.attribute("cost_dog", amount(plan->cost_dog));
    sink.attribute("cost_plan", amount(plan->cost_plan));
    sink.attribute("rent_plan", amount(plan->rent_plan));
    sink.attribute("rent_dog", amount(plan->rent_dog));
    sink.attribute("contractors", plan->contractors);
    sink.attribute("start_date_fact", plan->start_date_fact);
    sink.attribute("start_date_plan", plan->start_date_plan);
    sink.attribute("finish_date_fact", plan->finish_date_fact);
    sink.attribute("finish_date_plan", plan->finish_date_plan);
    sink.attribute("prognosis_date", plan->prognosis_date);
    sink.attribute("plan_state", NumberUtils::variantToString(int(plan->plan_state)));
}

void DocInfo::writeActs(XmlSink& sink, const RecordSources& sources) const
{
    // Held in a const list so that the loop does not detach it from data shared with another
    // owner. An empty list adds nothing to the element.
    const QList<DocActInfo> acts = sources.getActs(id);
    for (const DocActInfo& act : acts)
        act.writeTo(sink, sources);
}

void DocInfo::writeReconcilements(XmlSink& sink, const RecordSources& sources) const
{
    // Looked up by the conclusion's own id; each answer writes itself in list order.
    const QList<ReconcilementInfo> answers = sources.getReconcilements(id);
    for (const ReconcilementInfo& answer : answers)
        answer.writeTo(sink, sources);
}
