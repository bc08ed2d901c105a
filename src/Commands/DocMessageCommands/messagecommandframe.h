#pragma once

#include "records/sessionuserinfo.h"

#include <QElapsedTimer>
#include <QString>

class Command;

// What every message command does around its work: the session check, the
// copy of the session's record, the start line of the command log and, when
// the work is done, the done line with the elapsed milliseconds and the user
// id. A refused request writes no done line.
class MessageCommandFrame
{
public:
    // False when the session is not live; the command has then answered
    // "command::session_not_found" and writes no line at all.
    bool open(Command& command, const QString& sessionId, const QString& name);
    // Whether the user may go on with the document; otherwise the command
    // has answered with the refusal (DocMessageRules::documentRefusal).
    bool reaches(Command& command, qint64 docId) const;
    const SessionUserInfo& session() const { return m_session; }
    void done() const;

private:
    QString m_name;
    SessionUserInfo m_session;
    QElapsedTimer m_elapsed;
};
