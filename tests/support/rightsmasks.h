#pragma once

#include <QList>
#include <QString>

// Rights masks written for tests.
namespace RightsMaskTest {

// A mask of length characters '0' with '1' at the given indexes.
inline QString maskWith(const QList<int>& granted, int length = 64)
{
    QString mask(length, QLatin1Char('0'));
    for (int index : granted)
        mask[index] = QLatin1Char('1');
    return mask;
}

} // namespace RightsMaskTest
