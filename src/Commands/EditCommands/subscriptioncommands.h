#pragma once

#include "Cache/subscribeinfo.h"
#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "SQL/queuedwrite.h"

#include <QList>
#include <QSharedPointer>
#include <QStringList>

// A document's whole subscriber list replaced by a user who may write it; a
// user who may only read it changes his own entry and no other
// ("command::access_denied" otherwise). What changed is recorded in its
// history (type 17), four params per subscriber. Answers nothing once
// stored.
class SetSubscribeCmd : public Command
{
    Q_OBJECT

public:
    SetSubscribeCmd(qint64 docId, const QList<QSharedPointer<SubscriberEntry>>& subscriptions);

    void execute() override;

private:
    bool keepOthersEntries();
    QStringList historyParams() const;

    qint64 m_docId;
    QList<QSharedPointer<SubscriberEntry>> m_subscriptions;
};

// The requesting user's mail address and the documents the user watches.
class ShowNotificationSettingsCommand : public Command
{
    Q_OBJECT

public:
    void execute() override;
};

// The user's subscriptions to the unchecked documents dropped, and the mail
// address stored for the user, in the cache and in the users table alike.
class SaveNotificationSettingsCommand : public Command
{
    Q_OBJECT

public:
    SaveNotificationSettingsCommand(const QString& email, const QStringList& uncheckedIds);

    void execute() override;

private:
    void stored(QueuedWrite::Outcome outcome);

    QString m_email;
    QStringList m_uncheckedIds;
};

class SetSubscribeCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};

class ShowNotificationSettingsCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};

class SaveNotificationSettingsCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};
