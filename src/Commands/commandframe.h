#pragma once

#include "Commands/commandlogform.h"
#include "Commands/sessionsource.h"

#include <QHostAddress>
#include <QString>

#include <memory>

class Command;
class LoginPlace;
class QIODevice;
class ReplyRoom;

// What every request goes through, on both channels: the session check, the
// command-log lines around the work and the context the command works in.
// The dispatcher (the command server, the file channel's text requests and
// the request that ends an upload) makes the command, connects its
// signalSendCmd and hands it here; the caller keeps owning it.
class CommandFrame
{
public:
    // What the frame needs of a request besides its command, as the parser
    // read it: where its factory takes the session from, the request's
    // "session_id" (empty when absent), whether a refused session is an
    // error worth a log line, and the form of its command-log lines.
    struct Session
    {
        SessionSource source = SessionSource::Request;
        QString requestSessionId;
        bool logsRefusal = true;
        CommandLogForm logForm = CommandLogForm::Timed;
    };

    // Whether the connection is still there when the request runs: a
    // channel runs the requests that came whole before its connection
    // closed as well, with nobody left to answer.
    enum class Connection { Open, Gone };

    // Checks the request's session in one registry call (which marks it
    // active). A session that is not live is answered
    // "command::session_not_found" (with "replaced" when a newer login of
    // its user displaced it) through the command's signalSendCmd, and
    // nothing else happens: no command-log line, no work; false then.
    // Otherwise writes the start line, hands the command its context (with
    // the flag set when connection goes, set from the start when it has
    // gone already, and the connection's reply room,
    // charged to the session's user from here on), runs
    // execute() and writes the done line (with the elapsed milliseconds, or
    // the finish line, as the log form says) when the command is done (on finished() for one that finishes later) unless
    // it refused; true. loginPlace, when given, is the connection's place
    // that a login charges before it makes its session.
    static bool run(Command& command, const Session& session, QIODevice* connection, const QHostAddress& peer,
                    std::shared_ptr<ReplyRoom> replyRoom = nullptr, Connection state = Connection::Open,
                    std::shared_ptr<LoginPlace> loginPlace = nullptr);

    // The session id a request acts under on connection.
    static QString sessionOf(const Session& session, const QIODevice* connection);
    // The user of that session when it is live, without marking it active
    // (the channels charge the request's connection to him before it
    // runs); 0 otherwise.
    static qint64 liveUserOf(const Session& session, const QIODevice* connection);

private:
    static void writeDoneLine(Command& command);
};
