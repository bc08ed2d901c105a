#pragma once

#include "Transfer/filesender.h"

// The download of the newest setup program (opening type 16): the file
// header, then a raw, unscrambled piece of at most 1 MiB on each pull of the
// client; status 8 when there is no file or it cannot be opened. The
// download is not recorded.
class SendUpdateCommand : public FileSender
{
    Q_OBJECT

public:
    SendUpdateCommand(QIODevice* socket, QObject* parent = nullptr);

    void execute(QDataStream& opening) override;

protected:
    void sendSetup(const QString& path);
};

// The same for the client product's distributive (opening type 20).
class SendUpdateCommandKL : public SendUpdateCommand
{
    Q_OBJECT

public:
    using SendUpdateCommand::SendUpdateCommand;

    void execute(QDataStream& opening) override;
};
