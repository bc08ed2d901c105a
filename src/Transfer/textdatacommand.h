#pragma once

#include "Transfer/abstractfiletransfercommand.h"

class Command;

// A text request (opening type 4): one request of the command channel's kind,
// sent plain, whose command runs at once and answers on this connection in
// text frames. A request that names no command ends the connection. A
// command that finishes later keeps the connection's thread until it has
// finished, also when the client has gone meanwhile or the idle limit has
// closed the connection.
class TextDataCommand : public AbstractFileTransferCommand
{
    Q_OBJECT

public:
    TextDataCommand(QIODevice* socket, QObject* parent = nullptr);

    void execute(QDataStream& opening) override;
    bool keepsThread() const override { return m_unfinished != nullptr; }

public slots:
    void readData() override;
    void slotDisconnected() override;

private:
    // Owned as a child until it has finished.
    Command* m_unfinished = nullptr;
    bool m_disconnected = false;
};
