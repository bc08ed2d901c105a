#pragma once

#include <QString>
#include <QStringList>

class QDomElement;

// The lists a client sends in a request: the pieces of an attribute joined by
// a separator, or child elements. The command thread, which every client
// shares, builds and runs most requests, and what it makes of a list costs
// time in the number of its entries: a list is measured against its bound
// before anything is made of it, and the measuring stops past the bound, so a
// list of millions costs no more than one at the bound and is never split.
namespace RequestList {

// The most entries one list of a request takes; clients send tens, a few
// thousand at the most. Lists of lists (the cells of statement rows, the
// roles of edited users) share one such bound between them.
const int kMaxEntries = 10000;

// Whether text splits into at most max pieces at separator (an empty text is
// one piece, as QString::split counts); for a list that a helper of its own
// then splits.
bool piecesWithin(const QString& text, const QString& separator, int max = kMaxEntries);

// For lists that share a bound: takes text's pieces at separator from *left,
// none for an empty text, which costs nothing to read. False, once more
// pieces are met than are left; otherwise *left is lessened by their count.
bool takePieces(const QString& text, const QString& separator, int* left);

// text split at separator with empty pieces kept (an empty text is one empty
// piece) when it has at most max pieces; false otherwise, pieces untouched.
bool split(const QString& text, const QString& separator, QStringList* pieces, int max = kMaxEntries);

// Whether parent has at most max child elements named tag (of any name when
// tag is empty); they are counted, not read, and no further than max + 1.
bool childrenWithin(const QDomElement& parent, const QString& tag, int max = kMaxEntries);

} // namespace RequestList
