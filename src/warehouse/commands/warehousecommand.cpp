/*
 * Passes a warehouse request's work to the shared queue, gives it a database connection for as
 * long as it runs, and sends the text it returns.
 */
#include "warehouse/commands/warehousecommand.h"

#include "warehouse/commands/warehouseconnection.h"
#include "warehouse/commands/warehousequeue.h"

void WarehouseCommand::inWarehouseTurn(qint64 owner, const QHostAddress& peer, WorkScheduler::Gone gone,
                                       std::function<void()> work, WorkScheduler::Done done)
{
    WarehouseQueue::instance()->start(owner, peer, std::move(gone), std::move(work), std::move(done));
}

void WarehouseCommand::withConnection(const std::function<void(WarehouseConnection& db)>& use)
{
    WarehouseConnection db;
    use(db);
}

void WarehouseCommand::answerInTurn(OffThread kind, Work work)
{
    // Capturing this is allowed here, unlike in the work, because this part runs on the command's
    // thread.
    finishInTurn<QString>(kind, std::move(work), [this](const QString& answer) {
        if (!answer.isEmpty())
            emit signalSendCmd(socket, answer);
    });
}
