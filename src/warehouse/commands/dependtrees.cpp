/*
 * Loads the links of the whole wealth table once and answers from memory which row tops a chain
 * and which rows form a tree. read has to succeed first and runs once per object, since it adds to
 * the maps without clearing them. topOf records the tops it finds in m_tops, so unlike tree it
 * changes the object.
 */
#include "warehouse/commands/dependtrees.h"

#include "databaseApi/api/ismetadb.h"

#include <QSet>

#include <algorithm>

bool DependTrees::read(ISmetaDb& db)
{
    // The join matches depend_id against ids as the database does, whatever
    // the column holds.
    QList<QVariantList> rows;
    if (!db.selectRows(QStringLiteral("SELECT w1.id, w2.id FROM wealth w1 LEFT JOIN wealth w2 ON "
                                      "w2.id=w1.depend_id ORDER BY w1.id"),
                       &rows)) {
        return false;
    }
    m_rows.reserve(rows.size());
    for (const QVariantList& row : qAsConst(rows)) {
        const qint64 id = row.value(0).toLongLong();
        Row links;
        links.hasParent = !row.value(1).isNull();
        links.parent = row.value(1).toLongLong();
        m_rows.insert(id, links);
        if (links.hasParent)
            m_children[links.parent].append(id);
    }
    return true;
}

bool DependTrees::topOf(qint64 id, qint64* top)
{
    qint64 found = 0;
    QList<qint64> path;
    QSet<qint64> passed;
    for (qint64 current = id; current != 0;) {
        const auto known = m_tops.constFind(current);
        if (known != m_tops.cend()) {
            found = *known;
            break;
        }
        const auto row = m_rows.constFind(current);
        if (row == m_rows.cend() || passed.contains(current))
            return false;
        passed.insert(current);
        path.append(current);
        found = current;
        current = row->hasParent ? row->parent : 0;
    }
    // Reached only when the walk found a top. With 7 under 5 under 2, topOf(7) records 2 for all
    // three, and a later walk from another child of 5 stops at 5.
    for (const qint64 row : qAsConst(path))
        m_tops.insert(row, found);
    *top = found;
    return true;
}

QList<qint64> DependTrees::tree(qint64 top) const
{
    if (!m_rows.contains(top))
        return {};
    // A parent cycle through a row 0 (whose id ends a walk up) leads back
    // to the top: each row is taken once.
    QSet<qint64> taken{top};
    QList<qint64> work{top};
    // work grows during the loop, so it goes by index; an iterator might not survive an append.
    for (int next = 0; next < work.size(); ++next) {
        for (const qint64 child : m_children.value(work.at(next))) {
            if (!taken.contains(child)) {
                taken.insert(child);
                work.append(child);
            }
        }
    }
    std::sort(work.begin(), work.end());
    return work;
}
