/*
 * Builds the answers of the checking workflow: a document's check, tracked checking time,
 * conclusions and the report rows. Callers pass the records, and the functions add what those hold
 * only as ids: user data from the users cache, the schema through StatusMgr and the schemas cache,
 * group and status names from the statuses cache. Small helpers write the parts that several
 * answers share, so a change in one of them reaches each answer that uses it. No state is kept
 * between calls.
 */
#include "CmdCreator/checkingreplies.h"

#include "Cache/historyentry.h"
#include "Cache/schemascache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "CmdCreator/cmdcreator.h"
#include "Utils/Sql/numberutils.h"
#include "documentStatus/statusmgr.h"
#include "records/checkingreportrecords.h"
#include "records/conclusioninfo.h"
#include "records/docinfo.h"
#include "records/trackinfo.h"
#include "records/xmlsink.h"
#include "utils.h"

namespace CmdCreator {

namespace {

// The texts of a user in the report rows: prefix_login ... prefix_group.
void setUserTexts(QDomElement& element, const QString& prefix, qint64 userId)
{
    // An id the cache does not know gives the default record, so the four attributes are written
    // in that case too.
    const UserInfo user = UsersCache::instance()->getUser(userId);
    element.setAttribute(prefix + QLatin1String("_login"), user.login);
    element.setAttribute(prefix + QLatin1String("_fio"), user.fio);
    element.setAttribute(prefix + QLatin1String("_profession"), user.profession);
    // The group text is the user's own division field; no group entry is looked up in the cache.
    element.setAttribute(prefix + QLatin1String("_group"), user.division);
}

// The result is an argument because the single form passes one of its own, while the list form
// passes the one stored in each record.
void setTrackAttributes(QDomElement& element, const TrackInfo& record, const QString& result)
{
    element.setAttribute(QStringLiteral("id"), record.id);
    element.setAttribute(QStringLiteral("version"), int(record.version));
    element.setAttribute(QStringLiteral("id_folder"), record.id_folder);
    element.setAttribute(QStringLiteral("id_status"), record.id_status);
    element.setAttribute(QStringLiteral("result"), result);
}

// The document's check and the checker's and responsible user's records.
void setCheck(TreeMessage& message, const DocInfo& record)
{
    QDomElement& root = message.root();
    root.setAttribute(QStringLiteral("id"), record.id);
    root.setAttribute(QStringLiteral("status"), record.status);
    root.setAttribute(QStringLiteral("status_date_change"), record.status_date);
    root.setAttribute(QStringLiteral("status_date_finish"), record.status_date_finish);
    root.setAttribute(QStringLiteral("status_comment"), record.status_comment);
    DomXmlSink sink(message.document(), root);
    // Each getUser call locks the cache and returns a copy, so the pointer holds no lock between
    // the two. An unknown checker or responsible id hands the sink the default record with id 0
    // and type 255.
    const UsersCache* users = UsersCache::instance();
    sink.user(QStringLiteral("checker"), users->getUser(record.checker_id),
              XmlSink::UserOrder::IdTextsTypeParent);
    sink.user(QStringLiteral("responsible"), users->getUser(record.responsible_id),
              XmlSink::UserOrder::IdTextsTypeParent);
}

// Creating and editing a conclusion differ only in the command name; the conclusion writes itself
// onto the root, with sources passed through to it.
QString conclusionMessage(const QString& name, const ConclusionInfo& conclusion,
                          const RecordSources& sources)
{
    TreeMessage message(name);
    conclusion.toXml(message.root(), message.document(), sources);
    return message.text();
}

} // namespace

QString editCheck(const DocInfo& record, int permission)
{
    TreeMessage message(QStringLiteral("command::edit_check"));
    setCheck(message, record);
    // The permission belongs to the requesting user rather than to the document, so it stays out
    // of setCheck, which checkingInfo also uses without sending one.
    message.root().setAttribute(QStringLiteral("permission"), permission);
    return message.text();
}

// The status is read from the statuses table on every answer, as the
// checking dialog expects the schema of the stored status.
QString checkingInfo(const QList<HistoryItem>& checkHistory, const DocInfo& record,
                     const QList<StatusRelationInfo>& relations)
{
    TreeMessage message(QStringLiteral("command::checking_info"));
    QDomElement& root = message.root();
    setCheck(message, record);
    const qint64 schemaId = StatusMgr::getStatus(record.status).id_schema;
    // With a status in schema 7, the answer holds 7 if that schema has use_general set and 0 if it
    // does not, so 0 does not mean that the status has no schema.
    root.setAttribute(QStringLiteral("schema_id"),
                      SchemasCache::instance()->getSchema(schemaId).use_general ? schemaId : qint64(0));

    // History entries come first and relations after them, each in the order of its list. The
    // element name tells the two kinds apart, and an empty list adds nothing.
    for (const HistoryItem& item : checkHistory) {
        QDomElement entry = message.appendChild(root, QStringLiteral("history_info"));
        setHistoryAttributes(entry, item);
    }
    for (const StatusRelationInfo& relation : relations) {
        QDomElement entry = message.appendChild(root, QStringLiteral("relation_info"));
        entry.setAttribute(QStringLiteral("id_in"), relation.id_in);
        entry.setAttribute(QStringLiteral("id_out"), relation.id_out);
        entry.setAttribute(QStringLiteral("flags"), uint(relation.flags));
        entry.setAttribute(QStringLiteral("id_schema"), relation.id_schema);
    }
    return message.text();
}

QString includedDocsInfo(const QStringList& lines)
{
    QString info;
    // The break ends each line instead of standing between lines: "a" and "b" give two lines with
    // a break after "b" as well, and an empty list gives an empty info.
    for (const QString& line : lines)
        info += line + QLatin1Char('\n');
    return singleAttributeMessage(QStringLiteral("command::included_docs_info"), QStringLiteral("info"),
                                  info);
}

// Has the same command name as the list form, but the record's attributes sit on the root itself.
// A reader can tell the forms apart by the id on the root.
QString trackingDocInfoItem(const TrackInfo& record, const QString& result)
{
    TreeMessage message(QStringLiteral("command::tracking_doc_info"));
    setTrackAttributes(message.root(), record, result);
    return message.text();
}

// The root gets no attributes here, so an empty list produces a message with neither an id nor
// track_info children.
QString trackingDocInfo(const QList<TrackInfo>& records)
{
    TreeMessage message(QStringLiteral("command::tracking_doc_info"));
    for (const TrackInfo& record : records) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("track_info"));
        setTrackAttributes(item, record, record.result);
    }
    return message.text();
}

QString createConclusion(const ConclusionInfo& conclusion, const RecordSources& sources)
{
    return conclusionMessage(QStringLiteral("command::create_conclusion"), conclusion, sources);
}

QString editConclusion(const ConclusionInfo& conclusion, const RecordSources& sources)
{
    return conclusionMessage(QStringLiteral("command::edit_conclusion"), conclusion, sources);
}

QString conclusionSent(qint64 id)
{
    return singleAttributeMessage(QStringLiteral("command::conclusion_sent"),
                                  QStringLiteral("id"), id);
}

QString setReconcilement(qint64 conclusionId, const ReconcilementInfo& reconcilement)
{
    TreeMessage message(QStringLiteral("command::set_reconcilement"));
    // This is the conclusion's id, not the reconcilement's. The reconcilement writes onto the same
    // root afterwards, so an attribute of that name in its toXml would replace this one.
    message.root().setAttribute(QStringLiteral("id"), conclusionId);
    reconcilement.toXml(message.root());
    return message.text();
}

QString deleteConclusion(const QList<qint64>& ids)
{
    return singleAttributeMessage(QStringLiteral("command::delete_conclusion"),
                                  QStringLiteral("ids"), Utils::joinNumbers(ids));
}

QString checkingReportData(const QMap<qint64, CheckingReportItem>& rows)
{
    TreeMessage message(QStringLiteral("command::checking_report_data"));
    // The order comes from the map's keys, while doc_id is taken from the row. Callers must
    // therefore key each row by its own id for the documents to come out in ascending id.
    for (const CheckingReportItem& row : rows) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("doc_info"));
        item.setAttribute(QStringLiteral("doc_id"), row.id);
        item.setAttribute(QStringLiteral("name"), row.name);
        item.setAttribute(QStringLiteral("path"), row.path);
        item.setAttribute(QStringLiteral("rows_count"), row.rows);
        item.setAttribute(QStringLiteral("status_date"), row.status_date);
        item.setAttribute(QStringLiteral("cur_status"), row.status);
        // Only the texts of the two users are sent in this report, not their ids; the duration
        // report sends checker_id as well.
        setUserTexts(item, QStringLiteral("checker"), row.checker_id);
        setUserTexts(item, QStringLiteral("responsible"), row.responsible_id);
        // The durations are nested inside their document's element, so a document without any gets
        // a doc_info with no children.
        for (auto it = row.statusDurations.cbegin(); it != row.statusDurations.cend(); ++it) {
            QDomElement status = message.appendChild(item, QStringLiteral("status_data"));
            status.setAttribute(QStringLiteral("id"), it.key());
            status.setAttribute(QStringLiteral("duration"), it.value());
        }
    }
    return message.text();
}

QString checkingDurationReportData(const QList<CheckingDurationItem>& rows,
                                   const QMap<qint64, double>& kindDurations)
{
    const StatusesCache* statuses = StatusesCache::instance();
    TreeMessage message(QStringLiteral("command::checking_duration_report_data"));
    for (const CheckingDurationItem& row : rows) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("doc_info"));
        item.setAttribute(QStringLiteral("doc_id"), row.id);
        item.setAttribute(QStringLiteral("doc_name"), row.name);
        item.setAttribute(QStringLiteral("doc_path"), row.path);
        item.setAttribute(QStringLiteral("rows_count"), row.rows);
        item.setAttribute(QStringLiteral("status_group_id"), row.status_group_id);
        item.setAttribute(QStringLiteral("status_group_name"),
                          statuses->getGroupName(row.status_group_id));
        // The fact, plan and kind durations all go through floatingText, which gives the report
        // one number format.
        item.setAttribute(QStringLiteral("fact_duration"), NumberUtils::floatingText(row.fact_duration));
        item.setAttribute(QStringLiteral("plan_duration"), NumberUtils::floatingText(row.plan_duration));
        item.setAttribute(QStringLiteral("checker_id"), row.checker_id);
        setUserTexts(item, QStringLiteral("checker"), row.checker_id);
        // The status goes out by name alone, whereas its group goes out by id and name.
        item.setAttribute(QStringLiteral("status_name"), statuses->getStatus(row.status).name);
    }
    // These elements are siblings of the document rows, not children, because a duration here
    // belongs to an estimate kind and not to one document. Only the kind's id is sent, so the
    // receiver needs its name from elsewhere.
    for (auto it = kindDurations.cbegin(); it != kindDurations.cend(); ++it) {
        QDomElement kind = message.appendChild(message.root(), QStringLiteral("duration_info"));
        kind.setAttribute(QStringLiteral("id_vid"), it.key());
        kind.setAttribute(QStringLiteral("duration"), NumberUtils::floatingText(it.value()));
    }
    return message.text();
}

} // namespace CmdCreator
