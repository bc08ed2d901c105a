#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "warehouse/wealthinfo.h"

#include <QList>

class WarehouseConnection;

// "command::get_wealth_list": the material values of one storage (-1: of
// every storage that exists) with their wealth-group and request-group
// links. A creating request answers through one of its own, with the new
// rows as the selection and its notice ahead of the list.
class GetWealthListCommand : public Command
{
    Q_OBJECT

public:
    GetWealthListCommand(qint64 storageId, const QString& selectedIds, const QString& leadingMessage);
    void execute() override;

    // The answer of a request that has just committed new rows: the list of
    // storageId with newIds selected, run as a request of outer's own
    // session on its connection, its reply sent as outer's.
    static void answerFor(Command& outer, qint64 storageId, const QList<qint64>& newIds, const QString& notice);

private:
    QString answer(WarehouseConnection& db);

    qint64 m_storageId;
    QString m_selectedIds;
    QString m_leadingMessage;
};

// "command::import_wealth": a list of rows in one transaction, each in a
// new wealth group of its own with its own state row; answered with the list
// of a storage the client names.
class ImportWealthCommand : public Command
{
    Q_OBJECT

public:
    ImportWealthCommand(const QList<WealthInfo>& items, qint64 viewStorageId);
    void execute() override;

private:
    // Empty after the commit, else the failure answer.
    QString import(WarehouseConnection& db, QList<qint64>* newIds, QString* notice);

    QList<WealthInfo> m_items;
    qint64 m_viewStorageId;
};

// "command::append_wealth": one row into an existing wealth group, or into a
// new wealth group of an existing request group (plan rows only).
class AppendWealthCommand : public Command
{
    Q_OBJECT

public:
    AppendWealthCommand(qint64 requestGroupId, qint64 groupId, const WealthInfo& item);
    void execute() override;

private:
    QString answer(WarehouseConnection& db);
    bool targetExists(WarehouseConnection& db) const;

    qint64 m_requestGroupId;
    qint64 m_groupId;
    WealthInfo m_item;
};

class GetWealthListCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};

class ImportWealthCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};

class AppendWealthCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};
