#pragma once

#include <QString>
#include <QVariantMap>

#include "storageschematestdb.h"

// Rows of the documents table and the tables hanging off it, written straight
// into a storage file for the tests of the code that loads them.
namespace StorageDocRows {

// Document kinds the fixtures use.
const int Folder = 0;
const int Document = 1;
const int Estimate = 2;
const int Plan = 5;
const int BareFolder = 8;
const int Link = 10;
const int Conclusion = 11;
const int MessageFile = 19;
const int Building = 30;
const int Statement = 35;

// A row that inherits its permissions, owned by user 0 unless more says
// otherwise; more adds columns or overrides these.
inline bool addDocument(const StorageSchemaTestDb& db, qint64 id, qint64 parent, int type, const QString& name,
                        const QVariantMap& more = QVariantMap())
{
    QVariantMap values{{QStringLiteral("id"), id},
                       {QStringLiteral("parent_id"), parent},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("owner"), 0},
                       {QStringLiteral("date"), QStringLiteral("20240311094500")},
                       {QStringLiteral("parent_perm"), 1},
                       {QStringLiteral("status"), 0}};
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        values.insert(it.key(), it.value());
    return db.insertRow(QStringLiteral("documents"), values);
}

// count rows of kind type with ids first, first + 1, ..., named
// "<prefix><id>", in one statement: each below the one before it (a chain
// whose first row lies below parent) or all right below parent.
inline bool addNumberedRows(const StorageSchemaTestDb& db, qint64 first, int count, qint64 parent, int type,
                            bool chain, const QString& prefix)
{
    const QString parentOf = chain ? QStringLiteral("CASE WHEN i = %1 THEN %2 ELSE i - 1 END").arg(first).arg(parent)
                                   : QString::number(parent);
    return db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
                                  "INSERT INTO documents (id, parent_id, type, name, owner, date, parent_perm, status) "
                                  "SELECT i, %3, %4, '%5' || i, 0, '20240311094500', 1, 0 FROM n")
                       .arg(first)
                       .arg(first + count - 1)
                       .arg(parentOf)
                       .arg(type)
                       .arg(prefix));
}

// count rows of kind 1 with ids first, first + 1, ... right below the top,
// named "doc <id>", in one statement.
inline bool addManyDocuments(const StorageSchemaTestDb& db, qint64 first, int count)
{
    return addNumberedRows(db, first, count, -1, Document, false, QStringLiteral("doc "));
}

// How many stored rows lie in the sub-tree of top, top included.
inline int countSubtree(const StorageSchemaTestDb& db, qint64 top)
{
    return db.value(QStringLiteral("WITH RECURSIVE t(id) AS (SELECT %1 UNION ALL SELECT d.id FROM documents d "
                                   "JOIN t ON d.parent_id = t.id) SELECT COUNT(*) FROM t JOIN documents USING (id)")
                        .arg(top))
        .toInt();
}

inline bool addPermission(const StorageSchemaTestDb& db, qint64 docId, qint64 userKey, int mask)
{
    return db.exec(
        QStringLiteral("REPLACE INTO doc_permissions VALUES (%1, %2, %3)").arg(docId).arg(userKey).arg(mask));
}

// A folder at the top, named "own", that takes nothing from above: its one
// permission entry gives user what mask says, however few rights he has.
inline bool addOwnFolder(const StorageSchemaTestDb& db, qint64 id, qint64 user, int mask)
{
    return addDocument(db, id, -1, Folder, QStringLiteral("own"), {{QStringLiteral("parent_perm"), 0}})
           && addPermission(db, id, user, mask);
}

} // namespace StorageDocRows
