#pragma once

#include <QString>

// An empty text that is not null: it reaches SQL as '' where a null text
// would be NULL, and records that start empty rather than unset use it.
inline QString emptyText()
{
    return QString(QLatin1String(""));
}
