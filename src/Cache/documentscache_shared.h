#pragma once

#include "records/docinfo.h"

#include <QString>

// What several files of the documents cache must agree on: the queries that
// the full load and the reload of a single entry share, so that both read the
// same columns in the same order, and the numbers the files test against.
namespace DocumentsCacheShared {

// The client whose servers keep DVK checking records.
const int kDvkClientId = 1;
// The general status schema.
const qint64 kGeneralSchema = 0;

// The conclusions with their delivery addresses; narrowing, when given,
// starts with " AND".
inline QString conclusions(const QString& narrowing = QString())
{
    return QStringLiteral("SELECT documents.id, documents.parent_id, documents.name, "
                          "documents.extension, documents.owner, documents.date, "
                          "doc_delivery.emails FROM documents INNER JOIN doc_delivery "
                          "ON documents.id=doc_delivery.doc_id WHERE documents.type=%1")
               .arg(int(DocInfo::Conclusion))
        + narrowing;
}

// The approvals of conclusions in id order, so that of two rows for one
// conclusion and user the later one wins; where, when given, is a
// "WHERE ..." clause.
inline QString reconcilements(const QString& where = QString())
{
    return QStringLiteral("SELECT doc_id, user_id, result, comment, date FROM doc_reconcilement %1ORDER BY id")
        .arg(where.isEmpty() ? QString() : where + QLatin1Char(' '));
}

} // namespace DocumentsCacheShared
