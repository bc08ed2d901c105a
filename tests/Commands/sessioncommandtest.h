#pragma once

#include "Commands/icommandsfactory.h"
#include "Commands/command.h"
#include "Commands/commandframe.h"
#include "Commands/loginplace.h"
#include "Commands/replyroom.h"
#include "cp1251text.h"

#include <QDomDocument>
#include <QIODevice>
#include <QSignalSpy>
#include <QStringList>
#include <QTextCodec>

#include <memory>

// One request run through its factory, the command frame and its command as
// the command server runs it, up to the frame's return: what the command has
// sent so far, and the command while it finishes later.
struct StartedRequest
{
    std::unique_ptr<Command> command;
    std::shared_ptr<QStringList> replies = std::make_shared<QStringList>();
    std::unique_ptr<QSignalSpy> finished;

    // Waits in the event loop for a command that finishes later; all it
    // sent.
    QStringList finish()
    {
        if (command && command->finishesLater() && finished->isEmpty() && !finished->wait(30000))
            *replies << QStringLiteral("not finished");
        return *replies;
    }
};

// Starts one request on the given connection (with its reply room and the
// place a login charges, when given), as from the peer's address.
template <typename Factory>
StartedRequest startRequest(const QString& request, QIODevice* socket,
                            std::shared_ptr<ReplyRoom> replyRoom = nullptr,
                            std::shared_ptr<LoginPlace> loginPlace = nullptr, const QHostAddress& peer = QHostAddress())
{
    StartedRequest started;
    QDomDocument document;
    if (!document.setContent(request, false)) {
        *started.replies << QStringLiteral("not XML");
        return started;
    }
    Factory factory;
    const QDomElement root = document.documentElement();
    started.command.reset(factory.create(root));
    CommandFrame::Session session;
    session.source = factory.sessionSource();
    session.requestSessionId = root.attribute(QStringLiteral("session_id"));
    session.logsRefusal = factory.logsInvalidSession();
    const std::shared_ptr<QStringList> replies = started.replies;
    QObject::connect(started.command.get(), &Command::signalSendCmd,
                     [replies, socket](QIODevice* target, const QString& text) {
                         *replies << (target == socket ? text : QStringLiteral("wrong socket"));
                     });
    QObject::connect(started.command.get(), &Command::signalSendCp1251,
                     [replies, socket](QIODevice* target, const QByteArray& bytes) {
                         *replies << (target == socket ? Cp1251::codec()->toUnicode(bytes)
                                                       : QStringLiteral("wrong socket"));
                     });
    started.finished = std::make_unique<QSignalSpy>(started.command.get(), &Command::finished);
    CommandFrame::run(*started.command, session, socket, peer, std::move(replyRoom),
                      CommandFrame::Connection::Open, std::move(loginPlace));
    return started;
}

// Runs one request as startRequest does and returns what the command sent; a
// command that finishes later is waited for in the event loop.
template <typename Factory>
QStringList runRequest(const QString& request, QIODevice* socket, std::shared_ptr<ReplyRoom> replyRoom = nullptr,
                       std::shared_ptr<LoginPlace> loginPlace = nullptr, const QHostAddress& peer = QHostAddress())
{
    return startRequest<Factory>(request, socket, std::move(replyRoom), std::move(loginPlace), peer).finish();
}
