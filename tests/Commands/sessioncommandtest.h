#pragma once

#include "Commands/icommandsfactory.h"
#include "Commands/command.h"

#include <QDomDocument>
#include <QIODevice>
#include <QStringList>

#include <memory>

// Runs one request through its factory and command as the command server
// does, on the given connection, and returns what the command sent.
template <typename Factory>
QStringList runRequest(const QString& request, QIODevice* socket)
{
    QDomDocument document;
    if (!document.setContent(request, false))
        return {QStringLiteral("not XML")};
    Factory factory;
    std::unique_ptr<Command> command(factory.create(document.documentElement()));
    command->socket = socket;
    QStringList replies;
    QObject::connect(command.get(), &Command::signalSendCmd, [&](QIODevice* target, const QString& text) {
        replies << (target == socket ? text : QStringLiteral("wrong socket"));
    });
    command->execute();
    return replies;
}
