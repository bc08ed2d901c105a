#pragma once

#include "Commands/icommandsfactory.h"
#include "Commands/command.h"
#include "Commands/commandframe.h"
#include "Commands/replyroom.h"
#include "cp1251text.h"

#include <QDomDocument>
#include <QIODevice>
#include <QSignalSpy>
#include <QStringList>
#include <QTextCodec>

#include <memory>

// Runs one request through its factory, the command frame and its command
// as the command server does, on the given connection (with its reply room,
// when given), and returns what the command sent; a command that finishes
// later is waited for in the event loop.
template <typename Factory>
QStringList runRequest(const QString& request, QIODevice* socket, std::shared_ptr<ReplyRoom> replyRoom = nullptr)
{
    QDomDocument document;
    if (!document.setContent(request, false))
        return {QStringLiteral("not XML")};
    Factory factory;
    const QDomElement root = document.documentElement();
    std::unique_ptr<Command> command(factory.create(root));
    CommandFrame::Session session;
    session.source = factory.sessionSource();
    session.requestSessionId = root.attribute(QStringLiteral("session_id"));
    session.logsRefusal = factory.logsInvalidSession();
    QStringList replies;
    QObject::connect(command.get(), &Command::signalSendCmd, [&](QIODevice* target, const QString& text) {
        replies << (target == socket ? text : QStringLiteral("wrong socket"));
    });
    QObject::connect(command.get(), &Command::signalSendCp1251, [&](QIODevice* target, const QByteArray& bytes) {
        replies << (target == socket ? Cp1251::codec()->toUnicode(bytes) : QStringLiteral("wrong socket"));
    });
    QSignalSpy finished(command.get(), &Command::finished);
    CommandFrame::run(*command, session, socket, QHostAddress(), std::move(replyRoom));
    if (command->finishesLater() && finished.isEmpty() && !finished.wait(30000))
        replies << QStringLiteral("not finished");
    return replies;
}
