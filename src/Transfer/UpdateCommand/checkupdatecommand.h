#pragma once

#include "Transfer/abstractfiletransfercommand.h"

// The version check of the client's setup program (opening type 15): the
// client sends its version text; the answer is [2] when it equals the
// version of the newest setup file, or when there is no such file or its
// name holds no version, else [1][the server's version text]. Versions are
// compared as plain texts. Later bytes from the client are left unread.
class CheckUpdateCommand : public AbstractFileTransferCommand
{
    Q_OBJECT

public:
    CheckUpdateCommand(QIODevice* socket, QObject* parent = nullptr);

    void execute(QDataStream& opening) override;

public slots:
    void readData() override;
    void slotDisconnected() override;

protected:
    virtual QString newestSetupPath() const;
};

// The same for the client product's distributive (opening type 19).
class CheckUpdateCommandKL : public CheckUpdateCommand
{
    Q_OBJECT

public:
    using CheckUpdateCommand::CheckUpdateCommand;

protected:
    QString newestSetupPath() const override;
};
