#pragma once

#include "Cache/userscache.h"
#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "records/fulluserinfo.h"

#include <QList>

// The requests with which the administration GUI brings the running
// service's in-memory state in line with what it has already stored: the
// users cache, the root folder's permissions and the daily backup timer.
// They carry no session (the parser takes them only from the local machine),
// test no right, never touch the database and never answer. No password a
// request carries is kept.

class AddUserToCacheCommand : public Command
{
    Q_OBJECT

public:
    explicit AddUserToCacheCommand(const UserInfo& user);
    void execute() override;

private:
    const UserInfo m_user;
};

class UpdateUsersInCacheCommand : public Command
{
    Q_OBJECT

public:
    explicit UpdateUsersInCacheCommand(const QList<UserInfo>& users);
    void execute() override;

private:
    const QList<UserInfo> m_users;
};

class CopyUsersInCacheCommand : public Command
{
    Q_OBJECT

public:
    explicit CopyUsersInCacheCommand(const QList<UsersCache::CopyEntry>& copies);
    void execute() override;

private:
    const QList<UsersCache::CopyEntry> m_copies;
};

// The cache holds no passwords: only the log lines.
class ChangeUserPasswordInCacheCommand : public Command
{
    Q_OBJECT

public:
    explicit ChangeUserPasswordInCacheCommand(qint64 userId);
    void execute() override;

private:
    const qint64 m_userId;
};

class DeleteUsersFromCacheCommand : public Command
{
    Q_OBJECT

public:
    explicit DeleteUsersFromCacheCommand(const QList<qint64>& ids);
    void execute() override;

private:
    const QList<qint64> m_ids;
};

class MoveUsersInCacheCommand : public Command
{
    Q_OBJECT

public:
    MoveUsersInCacheCommand(const QList<qint64>& ids, qint64 destinationId);
    void execute() override;

private:
    const QList<qint64> m_ids;
    const qint64 m_destinationId;
};

// The root folder's masks: all users' and the owner's. No command-log lines.
class SetRootPermsCommand : public Command
{
    Q_OBJECT

public:
    SetRootPermsCommand(int allMask, int ownerMask);
    void execute() override;

protected:
    bool writesStartLine() const override;

private:
    const int m_allMask;
    const int m_ownerMask;
};

// Does nothing itself: the command server, seeing a command of this class
// run, tells the backup timer to re-arm from the stored settings. No
// command-log lines.
class UpdateBackupTimerCommand : public Command
{
    Q_OBJECT

public:
    void execute() override;

protected:
    bool writesStartLine() const override;
};

// The factories: no session.
class UsersCacheCmdFactory : public ICommandsFactory
{
public:
    SessionSource sessionSource() const override;
};

class AddUserToCacheCmdFactory : public UsersCacheCmdFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
};

class UpdateUserInCacheCmdFactory : public UsersCacheCmdFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
};

class CopyUsersInCacheCmdFactory : public UsersCacheCmdFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
};

class ChangeUserPasswordInCacheCmdFactory : public UsersCacheCmdFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
};

class DeleteUsersFromCacheCmdFactory : public UsersCacheCmdFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
};

class MoveUsersInCacheCmdFactory : public UsersCacheCmdFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
};

class RootPermsCmdFactory : public UsersCacheCmdFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
};

class UpdateBackupTimerCmdFactory : public UsersCacheCmdFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
};
