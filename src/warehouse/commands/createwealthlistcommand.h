#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "warehouse/wealthinfo.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>

class WarehouseConnection;

// "command::create_wealth_list": a list of rows in one transaction, filed
// into wealth groups by their row keys (with the delivery date) and the
// groups of plan rows into request groups (without it), settling conflicts
// with stored plan rows as the client asks; answered with the list of a
// storage the client names, the new rows selected.
class CreateWealthListCommand : public Command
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

    CreateWealthListCommand(const QList<WealthInfo>& items, int conflictResolution, qint64 viewStorageId);
    void execute() override;

private:
    // Empty after the commit, else the failure answer.
    QString create(WarehouseConnection& db, QList<qint64>* newIds, QString* notice);
    bool settleConflicts(WarehouseConnection& db);
    // The wealth group (or request group) of the first stored row with the
    // key; 0 when none is stored; false when a read fails or the stored row
    // has no group.
    static bool storedGroup(WarehouseConnection& db, const QString& key, bool withDeliveryDate, qint64* group);

    QList<WealthInfo> m_items;
    int m_conflictResolution;
    qint64 m_viewStorageId;
    QHash<QString, WealthInfo> m_factTemplate;
};

class CreateWealthListCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};
