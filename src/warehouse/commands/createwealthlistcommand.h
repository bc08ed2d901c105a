#pragma once

#include "Commands/icommandsfactory.h"
#include "warehouse/commands/wealthlistcommands.h"
#include "warehouse/commands/warehouseutils.h"
#include "warehouse/wealthinfo.h"

#include <QList>

class WarehouseConnection;

// "command::create_wealth_list": a list of rows in one transaction, filed
// into wealth groups by their row keys (with the delivery date) and the
// groups of plan rows into request groups (without it), settling conflicts
// with stored plan rows as the client asks; answered with the list of a
// storage the client names, the new rows selected.
class CreateWealthListCommand : public CreatingWealthCommand
{
    Q_OBJECT

public:
    // How a new plan row meets a stored one of the same storage, plan, work,
    // resource code, delivery date and resource type.
    enum ConflictResolution {
        NoConflictHandling = -1, // every key gets new groups
        KeepStored = 0,          // the new row is dropped
        ReplaceStored = 1,       // the stored row is deleted
        TakeStoredFacts = 2,     // the new row takes the stored row's facts
    };

    CreateWealthListCommand(const WarehouseUtils::SentRows& rows, int conflictResolution, qint64 viewStorageId);
    void execute() override;

private:
    // One run of the request on its worker: a copy of the request's rows
    // and what the run works out from them.
    class Creation;

    WarehouseUtils::SentRows m_rows;
    int m_conflictResolution;
    qint64 m_viewStorageId;
};

class CreateWealthListCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};
