#include "textdatacommand.h"

#include "CmdParser/cmdparser.h"
#include "Commands/command.h"
#include "Commands/commandframe.h"
#include "logging.h"
#include "requestlog.h"

#include <memory>

TextDataCommand::TextDataCommand(QIODevice* socket, QObject* parent)
    : AbstractFileTransferCommand(socket, parent)
{
}

void TextDataCommand::execute(QDataStream& opening)
{
    QString text;
    if (!readText(opening, text, kMaxRequestText)) {
        closeConnection("malformed text request");
        return;
    }
    CommandFrame::Session session;
    std::unique_ptr<Command> command(parser()->parse(text, peerAddress(), &session));
    if (!command) {
        LOG_ERR << "unknown command!" << Utils::requestTextForLog(text);
        emit transferFinished();
        return;
    }
    connect(command.get(), &Command::signalSendCmd, this, &AbstractFileTransferCommand::sendTextData);
    connect(command.get(), &Command::signalSendCp1251, this, &AbstractFileTransferCommand::sendTextBytes);
    CommandFrame::run(*command, session, socket, peerAddress(), replyRoom());
    // The connection carries this one request, so nothing waits behind it.
    // Its work answers through the connection's event loop, which ends with
    // the connection: a command still unfinished then would never hear from
    // its work again, so it goes with this one.
    if (command->finishesLater()) {
        Command* later = command.release();
        later->setParent(this);
        connect(later, &Command::finished, later, &QObject::deleteLater);
    }
}

// Nothing more is read: one request per connection.
void TextDataCommand::readData()
{
}

void TextDataCommand::slotDisconnected()
{
    emit transferFinished();
}
