/*
 * Looks up the newest setup file, opens it and leaves the rest of the download to FileSender
 * through announceFile.
 */
#include "Transfer/UpdateCommand/sendupdatecommand.h"

#include "Transfer/UpdateCommand/updatecommand.h"
#include "Transfer/fileframe.h"
#include "logging.h"

SendUpdateCommand::SendUpdateCommand(QIODevice* socket, QObject* parent)
    : FileSender(socket, parent)
{
    flags |= FlagNoRecord | FlagPlainChunks;
}

void SendUpdateCommand::execute(QDataStream&)
{
    sendSetup(UpdateCommand::findNewestSetup());
}

void SendUpdateCommand::sendSetup(const QString& path)
{
    file.setFileName(path);
    // A lookup that found nothing gives an empty path, which cannot be opened either, so both
    // cases end in AnswerNotFound.
    if (!file.open(QIODevice::ReadOnly)) {
        LOG_ERR << FS_ERR << "cannot open " << path;
        sendStatus(FileFrame::AnswerNotFound);
        return;
    }
    filePath = path;
    announceFile();
}

void SendUpdateCommandKL::execute(QDataStream&)
{
    sendSetup(UpdateCommand::findNewestSetupKL());
}
