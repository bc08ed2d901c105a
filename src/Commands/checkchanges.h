#pragma once

#include "records/docchangeinfo.h"

#include <QList>
#include <QStringList>

class DocInfo;
struct HistoryEntry;

// The rules that a change set of a document's check fields follows, shared
// by the client's check edit and the server's own winners' check: only the
// check-field family counts, the first responsible-person change goes
// before all others (so the others see the new responsible person), a second
// one is passed over, and each old value must be what the document holds.
namespace CheckChanges {

// Whether the change names a check field at all; others are carried along
// unapplied.
bool isCheckField(const DocChangeInfo& change);
// The indexes of the changes to apply, in the order they are applied.
QList<int> applyOrder(const QList<DocChangeInfo>& changes);
// Ids compare as numbers, texts as they are.
bool matches(const DocInfo& document, const DocChangeInfo& change);
void store(DocInfo& document, const DocChangeInfo& change);
// The history params of the applied changes: one triple each.
QStringList historyParams(const QList<DocChangeInfo>& applied);
// The check-history entry (type 11) of the params, dated now.
HistoryEntry historyEntry(qint64 userId, const QStringList& params);
// The news item of that entry, with the document's new checker and
// responsible person.
void addNews(qint64 docId, const HistoryEntry& entry, const DocInfo& document);

} // namespace CheckChanges
