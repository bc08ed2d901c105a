#pragma once

#include "Commands/command.h"

#include <QMetaObject>

// What a factory builds in place of its command for a request it does not
// take whole (a list past its bound, RequestList): run in the same frame and
// under the command's class name, it only answers what the command answers a
// request it refuses, and changes nothing. A null reply answers nothing, for
// the requests that get no answer.
class RefusedRequest : public Command
{
    Q_OBJECT

public:
    RefusedRequest(const QMetaObject& command, const QString& reply);

    void execute() override;

protected:
    QString logName() const override;

private:
    const QString m_logName;
    const QString m_reply;
};
