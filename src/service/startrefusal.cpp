/*
 * Prints a start refusal, prefixed with g_serviceName.
 */
#include "startrefusal.h"

#include "texts.h"

#include <cstdio>

void reportStartRefusal(const QString& reason)
{
    // Both qPrintable buffers live until fprintf returns.
    std::fprintf(stderr, "%s: cannot start: %s\n", qPrintable(g_serviceName), qPrintable(reason));
    std::fflush(stderr);
}
