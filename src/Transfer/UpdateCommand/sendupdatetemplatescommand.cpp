/*
 * Builds the whole set of templates as one frame in memory and writes it at once, so its size is
 * bounded only by the files themselves.
 */
#include "Transfer/UpdateCommand/sendupdatetemplatescommand.h"

#include "Transfer/fileframe.h"
#include "clientsettings.h"
#include "zimpath.h"

#include <QFile>
#include <QFileInfo>

SendUpdateTemplatesCommand::SendUpdateTemplatesCommand(QIODevice* socket, QObject* parent)
    : FileSender(socket, parent)
{
    flags |= FlagNoRecord | FlagPlainChunks;
}

void SendUpdateTemplatesCommand::execute(QDataStream&)
{
    sendFileHeader();
}

void SendUpdateTemplatesCommand::sendFileHeader()
{
    QByteArray bytes;
    QDataStream frame(&bytes, QIODevice::WriteOnly);
    frame.setVersion(FileFrame::kStreamVersion);
    frame.setByteOrder(FileFrame::kByteOrder);
    // Holds the place of the length, which is known only once the files have been appended.
    frame << qint32(0);
    const QString folder = QFileInfo(zimPath::getPath(zimPath::KlUserTemplatesDir)).absoluteFilePath();
    for (const QFileInfo& info : Utils::getDirChecksumFiles(folder)) {
        QFile source(info.absoluteFilePath());
        frame << info.fileName() << (source.open(QIODevice::ReadOnly) ? source.readAll() : QByteArray());
    }
    frame.device()->seek(0);
    // Overwrites the placeholder at position 0. The count leaves out its own four bytes, so a
    // buffer of 104 bytes announces 100.
    frame << qint32(bytes.size() - int(sizeof(qint32)));
    socket->write(bytes);
}
