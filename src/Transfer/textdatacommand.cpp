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
    // Its work answers through the connection's event loop: a change must
    // be made whole whatever becomes of the client, so the loop, and the
    // command with it, stays until the command has finished.
    if (command->finishesLater()) {
        Command* later = command.release();
        later->setParent(this);
        m_unfinished = later;
        connect(later, &Command::finished, this, [this, later] {
            later->deleteLater();
            m_unfinished = nullptr;
            if (m_disconnected)
                emit transferFinished();
        });
    }
}

// Nothing more is read: one request per connection.
void TextDataCommand::readData()
{
}

void TextDataCommand::slotDisconnected()
{
    m_disconnected = true;
    if (!m_unfinished)
        emit transferFinished();
}
