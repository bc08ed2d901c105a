#pragma once

#include "Commands/command.h"

#include <QHostAddress>

#include <functional>

class WarehouseConnection;

// A warehouse request. Its work grows with the rows it names and with the
// warehouse's tables (an import at its bound writes tens of thousands of
// rows), so it runs on a worker in the warehouse's turn (WarehouseQueue,
// which users take in turns), on a connection of its own to "wealth_db"
// with the warehouse lock held; the command thread only hands it over and
// sends what it answers. The connection's next requests wait for it
// (finishesLater), so a client's requests still run, and answer, in the
// order it sent them. The work gets copies of what it needs: it must not
// touch the command.
class WarehouseCommand : public Command
{
    Q_OBJECT

protected:
    // The answer to send, or none when empty.
    using Work = std::function<QString(WarehouseConnection& db)>;

    // Runs work in the warehouse's turn and sends what it answers. A read
    // for an Answer is dropped when its client has gone; a Change is made
    // whole. Call within execute(); the request gets a start line only.
    void answerInTurn(OffThread kind, Work work);

    // The same for a request that answers in its own way: done gets what
    // work returns, on the command's thread.
    template <typename Result>
    void finishInTurn(OffThread kind, std::function<Result(WarehouseConnection& db)> work,
                      std::function<void(const Result&)> done)
    {
        omitDoneLine();
        finishOffThread<Result>(
            kind,
            [work] {
                Result result;
                withConnection([&work, &result](WarehouseConnection& db) { result = work(db); });
                return result;
            },
            std::move(done),
            [peer = context().peer](qint64 owner, WorkScheduler::Gone gone, std::function<void()> job,
                                    WorkScheduler::Done ended) {
                inWarehouseTurn(owner, peer, std::move(gone), std::move(job), std::move(ended));
            });
    }

private:
    // Hands work to the shared WarehouseQueue, in the turn of the session
    // user (owner) or, without one, of the address it came from.
    static void inWarehouseTurn(qint64 owner, const QHostAddress& peer, WorkScheduler::Gone gone,
                                std::function<void()> work, WorkScheduler::Done done);
    // Runs use with the request's own connection, closed when it returns.
    static void withConnection(const std::function<void(WarehouseConnection& db)>& use);
};
