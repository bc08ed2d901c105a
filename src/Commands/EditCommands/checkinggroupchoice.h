#pragma once

#include <QList>
#include <QMap>

class QSqlDatabase;

// The choice of a checking group when a client leaves it to the server:
// another group of the same company, with users who may check and users who
// may assign checkers, whose checking load per checker is the smallest.
namespace CheckingGroupChoice {

// A group that could take the check, with the number of its members who
// may check (right 13) and who may assign the checker (right 12).
struct Candidate
{
    qint64 id = 0;
    int checkers = 0;
    int assigners = 0;
};

// The group among the candidates (in their order) that gets the check, or
// -1. The reference groups (the current checker's and the responsible
// person's) never do, nor a group short of checkers or assigners. A group
// with no documents in work in load wins over every group with some (the
// last such one in order); else the smallest load, 100 / checkers (whole
// numbers) times the count, wins, the first one on equal loads.
qint64 choose(const QList<Candidate>& candidates, const QMap<qint64, int>& load, const QList<qint64>& references);

// The load map: per group, the documents in work (out of a start status,
// status changed within the last month) whose check history names a
// checker of the group, the responsible person's own group left out.
void collectGroupLoad(QMap<qint64, int>& load, QSqlDatabase* db);

// The whole choice on a connection of its own; -1 when none qualifies or
// the storage database cannot be opened.
qint64 chooseCheckingGroup(const QList<qint64>& references);

} // namespace CheckingGroupChoice
