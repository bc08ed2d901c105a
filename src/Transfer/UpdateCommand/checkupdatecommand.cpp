/*
 * Answers a version check in one exchange, comparing the client's text with the version in the
 * newest setup file's name, while the subclass changes only which file is looked up.
 */
#include "Transfer/UpdateCommand/checkupdatecommand.h"

#include "Transfer/UpdateCommand/updatecommand.h"
#include "Transfer/fileframe.h"

CheckUpdateCommand::CheckUpdateCommand(QIODevice* socket, QObject* parent)
    : AbstractFileTransferCommand(socket, parent)
{
}

void CheckUpdateCommand::execute(QDataStream& opening)
{
    QString clientVersion;
    if (!readText(opening, clientVersion)) {
        closeConnection("malformed update check");
        return;
    }
    const QString serverVersion = UpdateCommand::setupVersion(newestSetupPath());
    // Any difference leads to an offer, whichever side is newer: a server file 2.1.3 is offered to
    // a client that reports 2.1.4.
    if (serverVersion.isEmpty() || serverVersion == clientVersion) {
        sendStatus(FileFrame::UpToDate);
        return;
    }
    FileFrame::Writer writer(FileFrame::UpdateOffered);
    writer.payload() << serverVersion;
    socket->write(writer.frame());
}

QString CheckUpdateCommand::newestSetupPath() const
{
    return UpdateCommand::findNewestSetup();
}

void CheckUpdateCommand::readData()
{
}

void CheckUpdateCommand::slotDisconnected()
{
    emit transferFinished();
}

QString CheckUpdateCommandKL::newestSetupPath() const
{
    return UpdateCommand::findNewestSetupKL();
}
