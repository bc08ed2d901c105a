#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class ConclusionInfo;
class DocInfo;
class RecordSources;
class ReconcilementInfo;
struct CheckingDurationItem;
struct CheckingReportItem;
struct HistoryItem;
struct StatusRelationInfo;
struct TrackInfo;

// The answers of the checking workflow: a document's check, the documents
// included in a check, the tracking of checking time, conclusions and their
// reconcilement, and the two document reports of the checking report. Tree
// form. The checker's and the responsible user's data come from the users
// cache as it holds them when the answer is built.
namespace CmdCreator {

// The check of the record (status, its dates and comment, checker and
// responsible user); permission: the requesting user's mask on the document.
QString editCheck(const DocInfo& record, int permission);
// The check of the record with its check history and the transitions the
// command chose. "schema_id" is the schema of the record's status, read
// from the statuses table, when that schema follows the general one, else
// 0. History params are joined as the history table joins them.
QString checkingInfo(const QList<HistoryItem>& checkHistory, const DocInfo& record,
                     const QList<StatusRelationInfo>& relations);
// "info": the lines, each followed by a line break.
QString includedDocsInfo(const QStringList& lines);
// The single form, the answer of a tracked download.
QString trackingDocInfoItem(const TrackInfo& record, const QString& result);
// The list form: each record with its own result.
QString trackingDocInfo(const QList<TrackInfo>& records);

QString createConclusion(const ConclusionInfo& conclusion, const RecordSources& sources);
QString editConclusion(const ConclusionInfo& conclusion, const RecordSources& sources);
QString conclusionSent(qint64 id);
QString setReconcilement(qint64 conclusionId, const ReconcilementInfo& reconcilement);
// The ids joined with ";".
QString deleteConclusion(const QList<qint64>& ids);

// One "doc_info" per row in ascending document id, each with its status
// durations in ascending status id.
QString checkingReportData(const QMap<qint64, CheckingReportItem>& rows);
// The rows in list order, then one "duration_info" per estimate kind in
// ascending kind id.
QString checkingDurationReportData(const QList<CheckingDurationItem>& rows,
                                   const QMap<qint64, double>& kindDurations);

} // namespace CmdCreator
