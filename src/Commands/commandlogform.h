#pragma once

// The form of a request's two command-log lines, as its factory declares it.
// The frame writes them.
enum class CommandLogForm {
    // "<name> start", then "<name> done" with a tab and the milliseconds.
    Timed,
    // "<name> start", then "<name> finish", without an elapsed time.
    StartFinish,
};
