#pragma once

#include "Commands/icommandsfactory.h"
#include "warehouse/commands/warehousecommand.h"
#include "warehouse/commands/warehouseutils.h"
#include "warehouse/wealthinfo.h"

#include <QHash>
#include <QList>
#include <QMap>

class WarehouseConnection;

// "command::change_wealth": rewrites whole rows the client read last with
// the timestamps it sends, keeps their groups' state rows in step with a
// change of kind (5 drops the state, 4 adds one) or of storage, and
// recomputes the states of their groups.
class ChangeWealthCommand : public WarehouseCommand
{
    Q_OBJECT

public:
    explicit ChangeWealthCommand(const WarehouseUtils::SentRows& rows);
    void execute() override;

private:
    static QString answer(WarehouseConnection& db, QList<WealthInfo> items);

    WarehouseUtils::SentRows m_rows;
};

// "command::remove_wealth": the listed rows with their group links and the
// links and states of the groups they leave empty; ids already gone are
// accepted.
class RemoveWealthCommand : public WarehouseCommand
{
    Q_OBJECT

public:
    explicit RemoveWealthCommand(const QMap<qint64, quint64>& timestamps);
    void execute() override;

private:
    static QString answer(WarehouseConnection& db, const QMap<qint64, quint64>& timestamps);

    QMap<qint64, quint64> m_timestamps;
};

// "command::get_fact": the fact rows (kind 2) of a plan dated within a
// range, of every work ("full") or of the listed ones.
class GetFactCommand : public WarehouseCommand
{
    Q_OBJECT

public:
    GetFactCommand(qint64 planId, const QString& selection, const QString& beginDate, const QString& endDate);
    void execute() override;

private:
    // The request's values, handed to its work.
    struct Query
    {
        qint64 planId;
        QString selection;
        QString beginDate;
        QString endDate;
    };
    static QString answer(WarehouseConnection& db, const Query& query);

    Query m_query;
};

// "command::update_depend_hash": writes each value into every row of the
// depend_id tree that holds the listed row. Answers nothing, whatever
// happens.
class UpdateDependHashCommand : public WarehouseCommand
{
    Q_OBJECT

public:
    explicit UpdateDependHashCommand(const QHash<qint64, QString>& dependHashes);
    void execute() override;

private:
    static bool update(WarehouseConnection& db, const QHash<qint64, QString>& dependHashes);

    QHash<qint64, QString> m_dependHashes;
};

class ChangeWealthCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};

class RemoveWealthCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};

class GetFactCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};

class UpdateDependHashCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};
