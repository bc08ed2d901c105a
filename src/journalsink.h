#pragma once

#include <QString>

class SessionUserInfo;

// The core writes two kinds of journal rows (error lines of the message
// handler, sessions the server ended) but must not depend on the
// database layers: the access journal registers itself here at start-up.
class IJournalSink
{
public:
    virtual ~IJournalSink() = default;
    // text: the whole message of a warning that contains "E [".
    virtual void logErrorLine(const QString& text) = 0;
    // A session the server ended, not its client: idle past the limit, or
    // its user removed.
    virtual void logLostConnection(const SessionUserInfo& session) = 0;
};

namespace Utils {
// nullptr: no journal; error lines and lost sessions are then only logged.
void setJournalSink(IJournalSink* sink);
IJournalSink* journalSink();
} // namespace Utils
