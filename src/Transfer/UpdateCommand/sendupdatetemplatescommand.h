#pragma once

#include "Transfer/filesender.h"

// The download of the client product's user templates (opening type 22):
// one frame [count] followed, for each template, by its file name and its
// whole content, with no type word and no file count. The templates are
// those the checksum covers, in the same order; one that cannot be read goes
// with empty content.
class SendUpdateTemplatesCommand : public FileSender
{
    Q_OBJECT

public:
    SendUpdateTemplatesCommand(QIODevice* socket, QObject* parent = nullptr);

    void execute(QDataStream& opening) override;

protected:
    void sendFileHeader() override;
};
