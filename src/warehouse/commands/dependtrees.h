#pragma once

#include <QHash>
#include <QList>
#include <QVector>
#include <QtGlobal>

class ISmetaDb;

// The depend_id trees of the material values, read with one query of the
// table. Reading a tree row by row (each row's children by depend_id,
// which has no index) scans the table once per row, and a request naming
// every row of a tree did that for each of them: its cost grew with the
// cube of the tree. Read whole, a request costs the table once and its
// trees once each.
//
// The links are those the statements see: a row's parent is the row whose
// id its depend_id equals, as the database compares them; a row whose
// depend_id is empty or names no row has none.
class DependTrees
{
public:
    // Every row of wealth with the row its depend_id names. False when the
    // query fails.
    bool read(ISmetaDb& db);

    // The top of id's chain: the last row reached following depend_id up
    // from id, the walk ending at a row without a parent or at a parent
    // whose id is 0. 0 for id 0. False when id has no row, or when the
    // chain comes back to a row it passed (it has no top).
    bool topOf(qint64 id, qint64* top);

    // The tree of top: its row and every row whose depend_id names a row of
    // the tree, each once, in ascending order; empty when top has no row.
    QList<qint64> tree(qint64 top) const;

private:
    struct Row
    {
        qint64 parent = 0;
        bool hasParent = false;
    };

    QHash<qint64, Row> m_rows;
    // Each parent's children in ascending order.
    QHash<qint64, QVector<qint64>> m_children;
    // The tops found so far, for every row a walk passed: the rows of one
    // tree are walked up once in all.
    QHash<qint64, qint64> m_tops;
};
