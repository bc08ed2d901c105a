#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "records/fulluserinfo.h"

#include <QList>
#include <QString>

class SessionUserInfo;

// The client commands that manage users remotely. Each answers exactly once;
// a refusal (rights, a taken login, an unknown user) gets no done line.
// Rights: viewing 48 (own group) or 49 (everyone), managing 1 (own group)
// or 2 (everyone); an administrator holds them all. A caller with only the
// own-group right acts only on users of its own group, no caller changes,
// removes or sets the password of a user whose roles carry a right the
// caller lacks, nor removes a group or company with such a user below it,
// and no caller grants a role carrying a right it lacks: all are answered
// with code -1. The writes go through the SQL command thread; the reply
// follows their outcome.

// "command::get_groups_with_users": companies, their groups and the groups'
// live users, then the roles. Rights 2 or 49.
class GetGroupsWithUsersCommand : public Command
{
    Q_OBJECT

public:
    void execute() override;
};

// "command::group_users": the live users of the caller's group with the
// caller's login and the roles. Rights 1 or 48.
class GetGroupUsersCommand : public Command
{
    Q_OBJECT

public:
    void execute() override;
};

// "command::create_user": a user (type 0 whatever the request says) with
// the password digest the client sent; -3 when the login is taken.
class CreateUserCommand : public Command
{
    Q_OBJECT

public:
    explicit CreateUserCommand(const FullUserInfo& user);
    void execute() override;

private:
    FullUserInfo m_user;
};

// "command::change_user_password": stores the digest of the new password;
// "information::user_not_found" for a missing or deleted user.
class ChangeUserPasswordCommand : public Command
{
    Q_OBJECT

public:
    ChangeUserPasswordCommand(qint64 userId, const QString& password);
    void execute() override;

private:
    const qint64 m_userId;
    const QString m_password;
};

// "command::remove_user": marks the users deleted (rows, roles and
// permission entries stay), a listed group or company with every entry below
// it, in one write, and then the users cache the same, which ends the
// removed users' sessions; error
// code 0 with the ids, 4 when the write or the read of a listed group's
// members failed, -10 without a database.
class RemoveUsersCommand : public Command
{
    Q_OBJECT

public:
    explicit RemoveUsersCommand(const QList<qint64>& ids);
    void execute() override;

private:
    // The answer code that refuses the removal (0 lets it go on); run on a
    // worker.
    static int removalRefusal(const QList<qint64>& ids, const SessionUserInfo& user);
    void checked(int refusal);

    const QList<qint64> m_ids;
};

// "command::edit_user": updates the users and their roles. A request cannot
// move a user, change its root or domain, or drop an administrator role the
// user holds; a deleted or unknown user is "information::user_not_found"
// and nothing is written (the administration tools' form keeps its answer
// for an unknown id). The session id "-1" is the administration tools' form, taken
// without a session or rights test only from the local machine (the parser
// decides; elsewhere "-1" is an unknown session).
class EditUserCommand : public Command
{
    Q_OBJECT

public:
    EditUserCommand(const QString& sessionId, const QList<FullUserInfo>& users);
    void execute() override;

    // What the checks of an edit found: the refusal to answer, or the
    // records to write, the cache's copies and the reply once written.
    struct Checked
    {
        QString refusal;
        QList<FullUserInfo> users;
        QList<UserInfo> cached;
        QString reply;
    };

private:
    bool trusted() const;
    // Run on a worker, with copies.
    static Checked check(const QList<FullUserInfo>& users, const SessionUserInfo& caller, bool trusted);
    void write(const Checked& checked);

    const QString m_sessionId;
    QList<FullUserInfo> m_users;
};

class GetGroupsWithUsersCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};

class GetGroupUsersCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};

class CreateUserCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};

class ChangeUserPasswordCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};

class RemoveUserCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};

class EditUserCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
    // "-1" from the local machine needs no session.
    SessionSource sessionSourceFromLoopback(const QDomElement& request) const override;
};
