#pragma once

#include "Commands/commandlogform.h"
#include "Commands/sessionsource.h"

#include <QDomElement>
#include <QString>

class Command;

// Builds the command of one request root from the request's root element.
// Factories are stateless; the parser owns them.
class ICommandsFactory
{
public:
    virtual ~ICommandsFactory() = default;
    // The request root served, the full tag such as "command::logout".
    virtual QString name() = 0;
    // A new command that the caller owns. Attributes missing from the
    // request read as empty text, numbers that do not convert as 0.
    virtual Command* create(const QDomElement& request) = 0;
    // What stands in for the command of a request that is not taken whole
    // (RefusedRequest): one with a list past its bound, or one of more
    // nodes than a request's tree may hold, known by its root's tag alone.
    // A command that takes lists answers as it answers such a list; the
    // others make none (null), and their request is refused unanswered, as
    // unsafe XML is.
    virtual Command* createRefused() { return nullptr; }
    // Where the request's session comes from; the frame checks it before the
    // command runs.
    virtual SessionSource sessionSource() const = 0;
    // The same for one request that came from the local machine: the
    // administration tools' form of a request may carry no session there.
    virtual SessionSource sessionSourceFromLoopback(const QDomElement& request) const
    {
        Q_UNUSED(request)
        return sessionSource();
    }
    // Whether a request whose session is not live logs an error line; a
    // keep-alive for a gone session is routine.
    virtual bool logsInvalidSession() const { return true; }
    // The form of the request's command-log lines.
    virtual CommandLogForm logForm() const { return CommandLogForm::Timed; }
};
