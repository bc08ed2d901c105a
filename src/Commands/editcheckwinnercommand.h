#pragma once

#include "Commands/command.h"
#include "records/docchangeinfo.h"

#include <QList>

class DocInfo;

// A change of a document's check fields made by the server itself, in the
// name of a configured user rather than a session: the daily winners' run
// sends each new offers folder to checking with it. No client asks for it
// and none receives what it emits; problems reach only the log.
//
// Every change must carry the value the field has now, else nothing is
// written. The responsible person is changed first, the others follow in
// list order. A successful run queues the documents row, updates the
// documents cache, and records one check-history entry (type 11) with its
// news item.
class EditCheckWinnerCommand : public Command
{
    Q_OBJECT

public:
    EditCheckWinnerCommand(qint64 docId, qint64 actingUserId, const QList<DocChangeInfo>& changes);

    void execute() override;

private:
    // Applies the check changes to the record in their order and lists
    // them; false, with the error logged, at the first stale old value.
    bool applyChanges(DocInfo& document, QList<DocChangeInfo>& applied) const;
    // The documents row, the cache, the history entry and its news item.
    void record(const DocInfo& document, const QList<DocChangeInfo>& applied) const;

    qint64 m_docId;
    qint64 m_actingUserId;
    QList<DocChangeInfo> m_changes;
};
