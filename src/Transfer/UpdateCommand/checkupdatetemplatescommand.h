#pragma once

#include "Transfer/abstractfiletransfercommand.h"

// The check of the client product's user templates (opening type 21): the
// client sends the checksum text it holds; the answer is [2] when it equals
// the checksum of "./KL/user_templates" (or that checksum is empty), else
// [1]. Later bytes from the client are left unread.
class CheckUpdateTemplatesCommand : public AbstractFileTransferCommand
{
    Q_OBJECT

public:
    CheckUpdateTemplatesCommand(QIODevice* socket, QObject* parent = nullptr);

    void execute(QDataStream& opening) override;

public slots:
    void readData() override;
    void slotDisconnected() override;
};
