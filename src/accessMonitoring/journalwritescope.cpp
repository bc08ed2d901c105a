/*
 * Keeps a per-thread flag that each scope saves, sets and puts back, so nested scopes unwind
 * correctly.
 */
#include "accessMonitoring/journalwritescope.h"

namespace {

thread_local bool t_writingJournal = false;

} // namespace

JournalWriteScope::JournalWriteScope()
    : m_outer(t_writingJournal)
{
    t_writingJournal = true;
}

JournalWriteScope::~JournalWriteScope()
{
    t_writingJournal = m_outer;
}

bool JournalWriteScope::active()
{
    return t_writingJournal;
}
