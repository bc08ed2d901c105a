#include "refusallog.h"

bool RefusalLog::mayWrite(int* skipped)
{
    if (m_lastLine.isValid() && !m_lastLine.hasExpired(kIntervalMs)) {
        ++m_skipped;
        return false;
    }
    m_lastLine.start();
    *skipped = m_skipped;
    m_skipped = 0;
    return true;
}
