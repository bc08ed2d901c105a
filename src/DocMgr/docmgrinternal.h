#pragma once

#include "records/docinfo.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the document manager's files share and nobody else uses.
namespace DocMgrInternal {

// Time stamps of the storage database.
const char* const kStampFormat = "yyyyMMddhhmmss";

// The current local time as "yyyyMMddhhmmss".
QString nowStamp();
// "id=<id>", the condition of a documents row.
QString idCondition(qint64 id);
// Decimal ids joined by "," for an IN list.
QString joinIds(const QList<qint64>& ids);
// Removes the files on the global thread pool, without waiting.
void removeFilesLater(const QStringList& files);
// From start up the cached parents while the record's kind is one of
// passedKinds: the first record of another kind. The walk stops, with an
// error line, at a parent the cache does not hold or one it has passed; the
// last record found is the answer then.
DocInfo nearestOwner(const DocInfo& start, const QList<int>& passedKinds);

} // namespace DocMgrInternal
