/*
 * Measures the lists in a request against a bound before they are used. The text checks share
 * countPieces, which stops one past the bound; takePieces also carries the remainder from one list
 * to the next.
 */
#include "records/requestlist.h"

#include <QDomElement>

namespace RequestList {

namespace {

// The pieces text splits into at separator, counted no further than max + 1.
int countPieces(const QString& text, const QString& separator, int max)
{
    int pieces = 1;
    if (separator.isEmpty())
        return pieces;
    // Stopping at max + 1 is enough to tell that the bound is broken: "a;b;c;d" with max 2 returns
    // 3, not 4.
    for (int at = text.indexOf(separator); at >= 0 && pieces <= max;
         at = text.indexOf(separator, at + separator.size()))
        ++pieces;
    return pieces;
}

} // namespace

bool piecesWithin(const QString& text, const QString& separator, int max)
{
    return countPieces(text, separator, max) <= max;
}

bool takePieces(const QString& text, const QString& separator, int* left)
{
    // An empty text would count as one piece in countPieces, so it is set to 0 here to leave *left
    // unchanged.
    const int pieces = text.isEmpty() ? 0 : countPieces(text, separator, *left);
    if (pieces > *left)
        return false;
    *left -= pieces;
    return true;
}

bool split(const QString& text, const QString& separator, QStringList* pieces, int max)
{
    if (!piecesWithin(text, separator, max))
        return false;
    *pieces = text.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
    return true;
}

bool childrenWithin(const QDomElement& parent, const QString& tag, int max)
{
    int count = 0;
    for (QDomElement child = parent.firstChildElement(tag); !child.isNull(); child = child.nextSiblingElement(tag)) {
        if (++count > max)
            return false;
    }
    return true;
}

} // namespace RequestList
