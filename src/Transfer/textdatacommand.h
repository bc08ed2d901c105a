#pragma once

#include "Transfer/abstractfiletransfercommand.h"

// A text request (opening type 4): one request of the command channel's kind,
// sent plain, whose command runs at once and answers on this connection in
// text frames. A request that names no command ends the connection.
class TextDataCommand : public AbstractFileTransferCommand
{
    Q_OBJECT

public:
    TextDataCommand(QIODevice* socket, QObject* parent = nullptr);

    void execute(QDataStream& opening) override;

public slots:
    void readData() override;
    void slotDisconnected() override;
};
