#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

#include <QList>

#include <utility>

// The users reports. Both need a live session, write no start line and a
// done line only when they answered with data; without the storage
// database they answer "information::error" code 4 with removeTab 1.

// "command::get_access_users_data": the latest login of each listed user
// with the user's company, group, names of the listed roles and access
// flags, ordered by division and fio. It needs the journal right (47) or a
// users right (48, 49); without one the report is empty.
class GetAccessUsersReportCommand : public Command
{
    Q_OBJECT

public:
    GetAccessUsersReportCommand(const QList<qint64>& users, const QList<int>& roles);
    void execute() override;

protected:
    bool writesStartLine() const override;

private:
    // The report, or the refusal (first true) when the database cannot be
    // read; run on a worker.
    static std::pair<bool, QString> report(const QList<qint64>& users, const QList<int>& roles);

    const QList<qint64> m_users;
    const QList<int> m_roles;
};

// "command::get_bases_users_data": one line per listed active user (of a
// group in a company, with bases) and per listed base the user holds,
// ordered by company, group and fio.
class GetBasesUsersReportCommand : public Command
{
    Q_OBJECT

public:
    GetBasesUsersReportCommand(const QList<qint64>& users, const QList<qint64>& bases);
    void execute() override;
    const QList<qint64>& users() const { return m_users; }
    const QList<qint64>& bases() const { return m_bases; }

protected:
    bool writesStartLine() const override;

private:
    // The report, or the refusal (first true) when the database cannot be
    // read; run on a worker.
    static std::pair<bool, QString> report(const QList<qint64>& users, const QList<qint64>& bases);

    const QList<qint64> m_users;
    const QList<qint64> m_bases;
};

class GetAccessUsersReportDataCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};

class GetBasesUsersReportDataCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};
