#include "framebudget.h"

FrameBudget::FrameBudget(qint64 limit)
    : m_limit(limit)
{
}

bool FrameBudget::take(qint64 bytes)
{
    qint64 used = m_used.load();
    do {
        if (used + bytes > m_limit)
            return false;
    } while (!m_used.compare_exchange_weak(used, used + bytes));
    return true;
}

void FrameBudget::giveBack(qint64 bytes)
{
    m_used.fetch_sub(bytes);
}
