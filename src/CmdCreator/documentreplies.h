#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class DocInfo;
class ExpandedDocInfo;
class RecordSources;

// The answers to the requests that create, edit, move, copy, delete and check
// documents and folders. Each carries the document as it is after the change,
// so the client updates its views without asking again. The creation answers
// are in the stream form; the rest in the tree form.
namespace CmdCreator {

// Stream form: the root's own attributes, then what DocInfo::writeXml writes
// for the record ("path" among it).
QString createFolder(const DocInfo& record, const RecordSources& sources);
// docAgreeId: the doc_agreements row added for an upload that belongs to an
// approval sheet, else 0.
QString createDoc(const DocInfo& record, qint64 docAgreeId, const RecordSources& sources);
QString createBuilding(const DocInfo& record, const RecordSources& sources);
QString createContract(const DocInfo& record, const RecordSources& sources);
QString createDocLink(const DocInfo& record, const RecordSources& sources);
// The link's id, name and type, then its source in "src_info".
QString editDocLink(const DocInfo& link, const RecordSources& sources);

// The building fields and the history entry that the record carries.
QString editBuilding(const DocInfo& record);
// The plan fields; a plan right under a building shows the building's name,
// address and region.
QString editPlan(const DocInfo& record, const RecordSources& sources);
// The document fields with the history entry just recorded (params joined
// with "##"); a folder also carries its acts while folder acts are shown.
QString editDoc(const DocInfo& record, const QStringList& histParams, int histType,
                const QString& histDate, const RecordSources& sources);
// The new version of the record and its author; an empty text, and an error
// line, for no record.
QString versionAdded(const ExpandedDocInfo* record, const RecordSources& sources);

// The ids joined with ";": the documents the client must drop.
QString deleteDoc(const QList<qint64>& ids);
// mask: the requesting user's mask on the document after the change.
QString setDocPermissions(qint64 docId, int mask, bool parentPerm);
// code: 0 the name is free in the folder, -1 taken, -2 empty.
QString docNameChecked(int code, const QString& newName);
// pathId: the document found at the path, -1 for none.
QString docPathChecked(qint64 pathId);
QString lastVersionsForDiff(int first, int second);

} // namespace CmdCreator
