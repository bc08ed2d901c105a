#pragma once

// Marks the current thread as writing a journal row for as long as the scope
// lives. A journal write that fails logs an error line, and every error line
// becomes a journal row: the journal's sink drops the lines logged inside such
// a scope, so a failing write cannot feed itself, neither on the caller's
// thread nor on the SQL command thread that runs a queued insert later.
class JournalWriteScope
{
public:
    JournalWriteScope();
    ~JournalWriteScope();

    // Whether the current thread is inside a scope.
    static bool active();

private:
    JournalWriteScope(const JournalWriteScope&) = delete;
    JournalWriteScope& operator=(const JournalWriteScope&) = delete;

    bool m_outer;
};
