/*
 * Builds the replies about creating, editing, versioning, checking and deleting documents. The
 * creation replies go through recordMessage, which streams the record under a root with the given
 * name, and editDocLink streams as well. The other replies set a chosen list of fields on the root
 * of a DOM message, so a new field of the record reaches them only when it is added here.
 * RecordSources is passed on to the records and also supplies what is looked up separately, such
 * as the building above a plan and the acts of a folder.
 */
#include "CmdCreator/documentreplies.h"

#include "Cache/userscache.h"
#include "CmdCreator/cmdcreator.h"
#include "DocAttributeMgr/docattributemgr.h"
#include "Utils/Sql/numberutils.h"
#include "logging.h"
#include "records/docinfo.h"
#include "records/recordsources.h"
#include "serversettings.h"
#include "utils.h"

#include <QXmlStreamWriter>

namespace CmdCreator {

namespace {

// A creation answer: the root, its own attributes, then the record.
QString recordMessage(const QString& name, const DocInfo& record, const RecordSources& sources,
                      const std::function<void(QXmlStreamWriter&)>& rootAttributes = {})
{
    // Capturing by reference works because streamMessage calls the lambda before it returns, while
    // name, record and rootAttributes are still alive.
    return streamMessage([&](QXmlStreamWriter& writer) {
        writer.writeStartElement(name);
        // The default argument is an empty function, and calling that would throw
        // std::bad_function_call. The extra attributes must come before the record, since the
        // stream writer accepts attributes only until the first child element or text is written.
        if (rootAttributes)
            rootAttributes(writer);
        record.writeXml(writer, sources);
        writer.writeEndElement();
    });
}

// Serves two different choices: in editDoc it decides whether smeta_indicators is sent, in
// versionAdded whether the acts are.
bool carriesSmetaIndicators(const DocInfo& record)
{
    return record.type == DocInfo::Folder || record.type == DocInfo::Estimate;
}

// A 16-bit stage in the form of the number texts: plain digits when whole.
QString stageText(qint16 stage)
{
    return NumberUtils::variantToString(int(stage));
}

} // namespace

QString createFolder(const DocInfo& record, const RecordSources& sources)
{
    return recordMessage(QStringLiteral("command::create_folder"), record, sources);
}

QString createDoc(const DocInfo& record, qint64 docAgreeId, const RecordSources& sources)
{
    // The only creation reply that adds an attribute of its own; doc_agree_id is written ahead of
    // whatever the record writes.
    return recordMessage(QStringLiteral("command::create_doc"), record, sources,
                         [docAgreeId](QXmlStreamWriter& writer) {
                             writer.writeAttribute(QStringLiteral("doc_agree_id"),
                                                   QString::number(docAgreeId));
                         });
}

QString createBuilding(const DocInfo& record, const RecordSources& sources)
{
    return recordMessage(QStringLiteral("command::create_building"), record, sources);
}

QString createContract(const DocInfo& record, const RecordSources& sources)
{
    return recordMessage(QStringLiteral("command::create_contract"), record, sources);
}

QString createDocLink(const DocInfo& record, const RecordSources& sources)
{
    return recordMessage(QStringLiteral("command::create_doc_link"), record, sources);
}

QString editDocLink(const DocInfo& link, const RecordSources& sources)
{
    return streamMessage([&](QXmlStreamWriter& writer) {
        writer.writeStartElement(QStringLiteral("command::edit_doc_link"));
        // Only these three fields of the link itself are sent, not its whole record as in
        // createDocLink. They have to precede src_info, since attributes cannot follow a child
        // element.
        writer.writeAttribute(QStringLiteral("id"), QString::number(link.id));
        writer.writeAttribute(QStringLiteral("name"), link.name);
        writer.writeAttribute(QStringLiteral("type"), QString::number(link.type));
        // A link without a source record gets no src_info element at all, so a reader has to
        // accept its absence.
        if (link.src_info) {
            writer.writeStartElement(QStringLiteral("src_info"));
            link.src_info->writeXml(writer, sources);
            writer.writeEndElement();
        }
        writer.writeEndElement();
    });
}

QString editBuilding(const DocInfo& record)
{
    TreeMessage message(QStringLiteral("command::edit_building"));
    QDomElement& root = message.root();
    const DocBuildingInfo& building = record.building.get();
    root.setAttribute(QStringLiteral("id"), record.id);
    root.setAttribute(QStringLiteral("name"), record.name);
    root.setAttribute(QStringLiteral("desc"), record.desc);
    // The cast turns the type into a plain integer, so setAttribute writes it as digits.
    root.setAttribute(QStringLiteral("type"), int(record.type));
    root.setAttribute(QStringLiteral("path"), record.path);
    root.setAttribute(QStringLiteral("id_vid"), record.id_vid);
    // The history fields come from the record itself, while editDoc takes them as arguments.
    root.setAttribute(QStringLiteral("hist_params"), record.hist_params);
    root.setAttribute(QStringLiteral("hist_type"), int(record.hist_type));
    root.setAttribute(QStringLiteral("hist_date"), record.hist_date);
    root.setAttribute(QStringLiteral("date_changed"), record.date_changed);
    root.setAttribute(QStringLiteral("region"), building.region);
    root.setAttribute(QStringLiteral("adress"), building.adress);
    root.setAttribute(QStringLiteral("is_active"), flag(building.is_active));
    // Goes through stageText, as in editPlan, so that the stage is written alike in both replies.
    root.setAttribute(QStringLiteral("cur_stage"), stageText(building.cur_stage));
    root.setAttribute(QStringLiteral("year_start"), building.year_start);
    root.setAttribute(QStringLiteral("year_finish"), building.year_finish);
    root.setAttribute(QStringLiteral("investor"), building.investor);
    root.setAttribute(QStringLiteral("customer"), building.customer);
    root.setAttribute(QStringLiteral("our_org"), building.our_org);
    root.setAttribute(QStringLiteral("technadzor"), building.technadzor);
    root.setAttribute(QStringLiteral("contractors"), building.contractors);
    root.setAttribute(QStringLiteral("designers"), building.designers);
    return message.text();
}

QString editPlan(const DocInfo& record, const RecordSources& sources)
{
    TreeMessage message(QStringLiteral("command::edit_plan"));
    QDomElement& root = message.root();
    const DocPlanInfo& plan = record.plan.get();
    root.setAttribute(QStringLiteral("id"), record.id);
    root.setAttribute(QStringLiteral("name"), record.name);
    root.setAttribute(QStringLiteral("desc"), record.desc);
    root.setAttribute(QStringLiteral("code"), record.code);
    root.setAttribute(QStringLiteral("type"), int(record.type));
    root.setAttribute(QStringLiteral("path"), record.path);
    root.setAttribute(QStringLiteral("id_vid"), record.id_vid);
    root.setAttribute(QStringLiteral("date_changed"), record.date_changed);
    root.setAttribute(QStringLiteral("header"), plan.header);
    root.setAttribute(QStringLiteral("object"), plan.object);
    root.setAttribute(QStringLiteral("region"), plan.region);
    root.setAttribute(QStringLiteral("adress"), plan.adress);
    root.setAttribute(QStringLiteral("cur_stage"), stageText(plan.cur_stage));
    root.setAttribute(QStringLiteral("plan_version"), int(plan.plan_version));
    root.setAttribute(QStringLiteral("fact_version"), int(plan.fact_version));
    // floatingText decides how the number is written; setAttribute with a double would apply its
    // own formatting. The costs and rents below are treated the same way.
    root.setAttribute(QStringLiteral("complited"), NumberUtils::floatingText(plan.complited));
    root.setAttribute(QStringLiteral("percent_fact"), plan.percent_fact);
    root.setAttribute(QStringLiteral("percent_plan"), plan.percent_plan);
    // A plan right under a building shows where the building stands; the
    // later value of an attribute replaces the plan's own.
    DocInfo building;
    // The conditions depend on their order: a parent_id of -1 skips the search, the search fills
    // building, and only then can its id be compared. A building further up does not count. With
    // parent_id 40, a found building 40 replaces the plan's object and region, while a found
    // building 12 leaves them as set above.
    if (record.parent_id != -1 && sources.findBuildingAbove(record.parent_id, building)
        && building.id == record.parent_id) {
        root.setAttribute(QStringLiteral("object"), building.name);
        root.setAttribute(QStringLiteral("address"), building.building->adress);
        root.setAttribute(QStringLiteral("region"), building.building->region);
    }
    root.setAttribute(QStringLiteral("cost_dog"), NumberUtils::floatingText(plan.cost_dog));
    root.setAttribute(QStringLiteral("cost_plan"), NumberUtils::floatingText(plan.cost_plan));
    root.setAttribute(QStringLiteral("rent_plan"), NumberUtils::floatingText(plan.rent_plan));
    root.setAttribute(QStringLiteral("rent_dog"), NumberUtils::floatingText(plan.rent_dog));
    root.setAttribute(QStringLiteral("contractors"), plan.contractors);
    root.setAttribute(QStringLiteral("start_date_fact"), plan.start_date_fact);
    root.setAttribute(QStringLiteral("start_date_plan"), plan.start_date_plan);
    root.setAttribute(QStringLiteral("finish_date_fact"), plan.finish_date_fact);
    root.setAttribute(QStringLiteral("finish_date_plan"), plan.finish_date_plan);
    root.setAttribute(QStringLiteral("prognosis_date"), plan.prognosis_date);
    // Works on the root, with the document passed along for any elements that have to be created.
    DocAttributeMgr::appendAttrValues(record.attr_values, message.document(), root);
    return message.text();
}

// The caller gives the history entry in parts, while the other fields are read from the record, so
// the record must already hold the edited values when this is called.
QString editDoc(const DocInfo& record, const QStringList& histParams, int histType,
                const QString& histDate, const RecordSources& sources)
{
    TreeMessage message(QStringLiteral("command::edit_doc"));
    QDomElement& root = message.root();
    root.setAttribute(QStringLiteral("id"), record.id);
    root.setAttribute(QStringLiteral("name"), record.name);
    root.setAttribute(QStringLiteral("desc"), record.desc);
    root.setAttribute(QStringLiteral("code"), record.code);
    root.setAttribute(QStringLiteral("doc_sum"), record.doc_sum);
    root.setAttribute(QStringLiteral("type"), int(record.type));
    root.setAttribute(QStringLiteral("path"), record.path);
    root.setAttribute(QStringLiteral("id_vid"), record.id_vid);
    // is_agree goes out as a number, unlike start_agree below, which is a flag and can only be "1"
    // or "0".
    root.setAttribute(QStringLiteral("is_agree"), int(record.is_agree));
    root.setAttribute(QStringLiteral("start_agree"), flag(record.start_agree));
    root.setAttribute(QStringLiteral("stage_agree"), int(record.stage_agree));
    root.setAttribute(QStringLiteral("user_start_agree_id"), record.user_start_agree_id);
    // Params "a" and "b" become "a##b"; a single one has no separator, and an empty list gives an
    // empty value.
    root.setAttribute(QStringLiteral("hist_params"), histParams.join(QStringLiteral("##")));
    root.setAttribute(QStringLiteral("hist_type"), histType);
    root.setAttribute(QStringLiteral("hist_date"), histDate);
    root.setAttribute(QStringLiteral("date_changed"), record.date_changed);
    // For other types the attribute is missing, not empty, so a reader can tell the two cases
    // apart.
    if (carriesSmetaIndicators(record))
        root.setAttribute(QStringLiteral("smeta_indicators"), record.smeta_indicators);
    // Acts are sent only for folders and only while the setting is on; estimates get none here,
    // although versionAdded can send theirs. The type test stands first, so the setting is not
    // read for other types.
    if (record.type == DocInfo::Folder && ServerSettings::getShowFolderActs()) {
        // The acts are fetched from sources by the folder's id, not taken from the record. Keeping
        // the list const stops the range loop from detaching it, which could copy a shared list.
        const QList<DocActInfo> acts = sources.getActs(record.id);
        for (const DocActInfo& act : acts)
            act.toXml(root, message.document(), sources);
    }
    DocAttributeMgr::appendAttrValues(record.attr_values, message.document(), root);
    return message.text();
}

QString versionAdded(const ExpandedDocInfo* record, const RecordSources& sources)
{
    // Tested before anything else because the author lookup below already dereferences record. The
    // caller then gets a null string instead of a message, so it has to check for an empty text
    // before sending.
    if (!record) {
        LOG_ERR << "invalid info!";
        return QString();
    }
    // The author is looked up when the reply is built, so the login, fio, profession and division
    // are those the users cache holds now, not those from the time of the version.
    const UserInfo author = UsersCache::instance()->getUser(record->author);
    TreeMessage message(QStringLiteral("command::version_added"));
    QDomElement& root = message.root();
    root.setAttribute(QStringLiteral("doc_id"), record->id);
    root.setAttribute(QStringLiteral("ver"), record->version);
    root.setAttribute(QStringLiteral("date"), record->version_date);
    root.setAttribute(QStringLiteral("date_changed"), record->date_changed);
    root.setAttribute(QStringLiteral("comment"), record->comment);
    root.setAttribute(QStringLiteral("author_login"), author.login);
    root.setAttribute(QStringLiteral("author_fio"), author.fio);
    root.setAttribute(QStringLiteral("author_profession"), author.profession);
    root.setAttribute(QStringLiteral("author_group"), author.division);
    root.setAttribute(QStringLiteral("doc_sum"), record->doc_sum);
    root.setAttribute(QStringLiteral("type"), int(record->type));
    root.setAttribute(QStringLiteral("extension"), record->extension);
    // Sent for every type here, while editDoc sends it only for folders and estimates.
    root.setAttribute(QStringLiteral("smeta_indicators"), record->smeta_indicators);
    // These acts come from the record itself, so the caller must have filled them in. The setting
    // that can hold back a folder's acts in editDoc is not consulted.
    if (carriesSmetaIndicators(*record)) {
        for (const DocActInfo& act : record->acts)
            act.toXml(root, message.document(), sources);
    }
    return message.text();
}

QString deleteDoc(const QList<qint64>& ids)
{
    // One reply covers the whole list: joinNumbers packs the ids into a single attribute, in place
    // of one element per id.
    return singleAttributeMessage(QStringLiteral("command::delete_doc"),
                                  QStringLiteral("ids"), Utils::joinNumbers(ids));
}

QString setDocPermissions(qint64 docId, int mask, bool parentPerm)
{
    TreeMessage message(QStringLiteral("command::set_doc_permissions"));
    message.root().setAttribute(QStringLiteral("doc_id"), docId);
    message.root().setAttribute(QStringLiteral("mask"), mask);
    // The attribute is parent_perm here but parent_perms in accessDenied, so the two names must
    // not be merged without changing the reader as well.
    message.root().setAttribute(QStringLiteral("parent_perm"), flag(parentPerm));
    return message.text();
}

QString docNameChecked(int code, const QString& newName)
{
    TreeMessage message(QStringLiteral("command::doc_name_checked"));
    message.root().setAttribute(QStringLiteral("code"), code);
    // Written whatever the code is, so an empty new_name still gives the attribute.
    message.root().setAttribute(QStringLiteral("new_name"), newName);
    return message.text();
}

QString docPathChecked(qint64 pathId)
{
    // The qint64 argument selects the overload that converts the number to decimal text.
    return singleAttributeMessage(QStringLiteral("command::doc_path_checked"),
                                  QStringLiteral("path_id"), pathId);
}

QString lastVersionsForDiff(int first, int second)
{
    TreeMessage message(QStringLiteral("command::last_versions_for_diff"));
    // The two numbers go out in the order given, so it is the caller who decides which version
    // comes first.
    message.root().setAttribute(QStringLiteral("first"), first);
    message.root().setAttribute(QStringLiteral("second"), second);
    return message.text();
}

} // namespace CmdCreator
