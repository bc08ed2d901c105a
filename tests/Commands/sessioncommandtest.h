#pragma once

#include "Commands/icommandsfactory.h"
#include "Commands/command.h"

#include <QDomDocument>
#include <QIODevice>
#include <QSignalSpy>
#include <QStringList>

#include <memory>

// Runs one request through its factory and command as the command server
// does, on the given connection, and returns what the command sent; a
// command that finishes later is waited for in the event loop.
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
    QSignalSpy finished(command.get(), &Command::finished);
    command->execute();
    if (command->finishesLater() && finished.isEmpty() && !finished.wait(30000))
        replies << QStringLiteral("not finished");
    return replies;
}
