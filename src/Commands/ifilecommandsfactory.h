#pragma once

#include "Commands/sessionsource.h"

#include <QDomElement>
#include <QString>

class Command;

// Builds the command that ends an upload on the file channel from the
// request's root element and the path of the file received with it.
class IFileCommandsFactory
{
public:
    virtual ~IFileCommandsFactory() = default;
    virtual QString name() = 0;
    // A new command that the caller owns; filePath goes on to the command.
    virtual Command* create(const QDomElement& request, const QString& filePath) = 0;
    // Where the request's session comes from; the upload's own session is
    // the one bound to its connection.
    virtual SessionSource sessionSource() const = 0;
};
