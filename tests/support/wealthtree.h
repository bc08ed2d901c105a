#pragma once

#include <QString>

// A tree of the warehouse's "wealth" table: row 1 and, depending on it, rows
// 2 to below + 1, all of storage 1 with the dependency hash "old". A
// dependency-hash request naming any of them rewrites every row.
inline QString wealthTreeInsert(int below)
{
    return QStringLiteral("INSERT INTO wealth (id, storage_id, depend_id, date, operation_type, user_id, timestamp, "
                          "depend_hash) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i <= %1) "
                          "SELECT i, 1, CASE WHEN i = 1 THEN NULL ELSE 1 END, '20240305', 2, 7, 1, 'old' FROM n")
        .arg(below);
}
