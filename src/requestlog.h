#pragma once

#include <QString>

namespace Utils {

// How long a peer-sent text may run in a log line.
constexpr int kRequestLogLength = 300;

// A peer-sent text (a request, a tag, an id) made fit for a log line: cut to
// kRequestLogLength characters, and the value of every attribute whose name
// holds "pass" or "pwd" (any case) replaced by "***", quoted or not, and also
// when the cut left it open.
QString requestTextForLog(const QString& text);

} // namespace Utils
