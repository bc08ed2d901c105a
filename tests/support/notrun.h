#pragma once

#include <QtTest>

// A case that this machine cannot run (it needs root, a user namespace, an
// address besides loopback, a higher open-files limit) must not pass
// unseen: it skips with NOTRUN_SKIP, and the test's main (NOTRUN_MAIN or
// NOTRUN_GUILESS_MAIN) then ends with NotRun::kExitCode unless a case
// failed, which zim_add_test declares to ctest as a skip. A plain QSKIP is
// for a case that a later run here does (the clock near midnight) or that
// an earlier failure already reports.
namespace NotRun {

constexpr int kExitCode = ZIM_TEST_NOT_RUN_EXIT_CODE;

inline bool& skipped()
{
    static bool anyCase = false;
    return anyCase;
}

// Qt Test's exit code, the number of failed cases: a failure outweighs a
// skip.
inline int exitCode(int failures)
{
    return failures == 0 && skipped() ? kExitCode : failures;
}

} // namespace NotRun

#define NOTRUN_SKIP(message)                                                                                          \
    do {                                                                                                              \
        NotRun::skipped() = true;                                                                                     \
        QSKIP(message);                                                                                               \
    } while (false)

// Qt Test's own main, initMain and all, in a namespace of its own.
#define NOTRUN_MAIN_OF(QtTestMain, TestObject)                                                                        \
    namespace NotRunQtTestMain {                                                                                      \
    QtTestMain(TestObject)                                                                                            \
    }                                                                                                                 \
    int main(int argc, char* argv[])                                                                                  \
    {                                                                                                                 \
        return NotRun::exitCode(NotRunQtTestMain::main(argc, argv));                                                  \
    }

#define NOTRUN_MAIN(TestObject) NOTRUN_MAIN_OF(QTEST_MAIN, TestObject)
#define NOTRUN_GUILESS_MAIN(TestObject) NOTRUN_MAIN_OF(QTEST_GUILESS_MAIN, TestObject)
