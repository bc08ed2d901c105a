#pragma once

#include "Commands/icommandsfactory.h"
#include "warehouse/commands/warehousecommand.h"
#include "warehouse/commands/warehouseutils.h"
#include "warehouse/wealthinfo.h"

#include <QList>

#include <functional>

class WarehouseConnection;

// "command::get_wealth_list": the material values of one storage (-1: of
// every storage that exists) with their wealth-group and request-group
// links. A creating request answers through one of its own, with the new
// rows as the selection and its notice ahead of the list.
class GetWealthListCommand : public WarehouseCommand
{
    Q_OBJECT

public:
    explicit GetWealthListCommand(qint64 storageId);
    void execute() override;

    // The list a request that has just committed new rows answers with: that
    // of storageId with newIds selected and notice ahead of it. Read on the
    // creating request's connection in its turn, so that no other request
    // comes between its rows and their list.
    static QString listAfter(WarehouseConnection& db, qint64 storageId, const QList<qint64>& newIds,
                             const QString& notice);
    // Sends that list as the answer of outer, a creating request, through a
    // list request of outer's own session on its connection, which checks
    // that session again and writes its own start line. Nothing once the
    // connection has gone.
    static void answerFor(Command& outer, const QString& list);

private:
    // A list request whose answer has been read already.
    explicit GetWealthListCommand(const QString& list);

    static QString answer(WarehouseConnection& db, qint64 storageId, const QString& selectedIds,
                          const QString& leadingMessage);

    qint64 m_storageId = 0;
    bool m_read = false;
    QString m_list;
};

// A request that creates rows and answers with the list of a storage the
// client names, the new rows selected.
class CreatingWealthCommand : public WarehouseCommand
{
    Q_OBJECT

protected:
    // Empty after the commit, else the failure answer; the new rows' ids
    // and the notice to put ahead of the list go to newIds and notice.
    using Write = std::function<QString(WarehouseConnection& db, QList<qint64>* newIds, QString* notice)>;

    // Runs create in the warehouse's turn, made whole, then reads the list
    // of viewStorageId on the same connection and answers with it.
    void createThenList(qint64 viewStorageId, Write create);
};

// "command::import_wealth": a list of rows in one transaction, each in a
// new wealth group of its own with its own state row; answered with the list
// of a storage the client names.
class ImportWealthCommand : public CreatingWealthCommand
{
    Q_OBJECT

public:
    ImportWealthCommand(const WarehouseUtils::SentRows& rows, qint64 viewStorageId);
    void execute() override;

private:
    // Empty after the commit, else the failure answer.
    static QString import(WarehouseConnection& db, QList<WealthInfo> items, qint64 user, QList<qint64>* newIds,
                          QString* notice);

    WarehouseUtils::SentRows m_rows;
    qint64 m_viewStorageId;
};

// "command::append_wealth": one row into an existing wealth group, or into a
// new wealth group of an existing request group (plan rows only).
class AppendWealthCommand : public WarehouseCommand
{
    Q_OBJECT

public:
    AppendWealthCommand(qint64 requestGroupId, qint64 groupId, const WealthInfo& item);
    void execute() override;

private:
    // The request's values, handed to its work.
    struct Target
    {
        qint64 requestGroupId;
        qint64 groupId;
        WealthInfo item;
    };
    static QString answer(WarehouseConnection& db, Target target, qint64 user);
    static bool targetExists(WarehouseConnection& db, const Target& target);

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
    Command* createRefused() override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};

class AppendWealthCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};
