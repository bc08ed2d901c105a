#include "textdatacommand.h"

#include "CmdParser/cmdparser.h"
#include "Commands/command.h"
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
    std::unique_ptr<Command> command(parser()->parse(text, peerAddress()));
    if (!command) {
        LOG_ERR << "unknown command!" << Utils::requestTextForLog(text);
        emit transferFinished();
        return;
    }
    command->socket = socket;
    connect(command.get(), &Command::signalSendCmd, this, &AbstractFileTransferCommand::sendTextData);
    command->execute();
    if (command->finishesLater()) {
        Command* later = command.release();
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
