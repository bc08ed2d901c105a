#pragma once

#include <QList>
#include <QString>

class DocInfo;
class RecordSources;

// The pages of the document search over the file channel. Tree form.
namespace CmdCreator {

// "command::find_result": one "item_info" per document, in the order given,
// with the document's columns, its path (the command sets it: the parent
// folder's path below the user's root), the owner's, checker's and
// responsible user's records as the users cache holds them, and the
// document's attribute values as "attr_value" children. An unknown owner
// gives owner_id 0; the checker and responsible keep the document's ids.
QString findResult(const QList<DocInfo>& documents, const RecordSources& sources);

} // namespace CmdCreator
