/*
 * Compares the client's checksum text with the one stored for the user templates folder and
 * answers with a bare status.
 */
#include "Transfer/UpdateCommand/checkupdatetemplatescommand.h"

#include "Transfer/fileframe.h"
#include "clientsettings.h"
#include "zimpath.h"

CheckUpdateTemplatesCommand::CheckUpdateTemplatesCommand(QIODevice* socket, QObject* parent)
    : AbstractFileTransferCommand(socket, parent)
{
}

void CheckUpdateTemplatesCommand::execute(QDataStream& opening)
{
    QString clientChecksum;
    if (!readText(opening, clientChecksum)) {
        closeConnection("malformed templates check");
        return;
    }
    const QString checksum = Utils::getStoredDirChecksum(zimPath::getPath(zimPath::KlUserTemplatesDir));
    // The offer carries no payload, unlike that of the setup check: a client sending "a1" against
    // a stored "b2" gets UpdateOffered alone.
    sendStatus(checksum.isEmpty() || checksum == clientChecksum ? FileFrame::UpToDate : FileFrame::UpdateOffered);
}

void CheckUpdateTemplatesCommand::readData()
{
}

void CheckUpdateTemplatesCommand::slotDisconnected()
{
    emit transferFinished();
}
