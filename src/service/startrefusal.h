#pragma once

#include <QString>

// The exit code of a start that was refused or failed.
constexpr int kStartFailedExitCode = 1;

// Tells whoever started the server why it did not start: one line on the
// error stream, which a console shows and the system journal keeps.
void reportStartRefusal(const QString& reason);
