#pragma once

#include "Commands/AgreementCommands/agreementcommand.h"

class DocInfo;

// Sending a stage of a document's sheet to its approvers, and stopping the
// approval. The sheet statements run in one transaction; the documents cache,
// the news item, the subscriptions and the letters follow only its commit.
// Both answer with the document's record ("command::edit_doc"), or
// "command::delete_doc" for a document the cache does not know.
class AgreementStateCommand : public AgreementCommand
{
    Q_OBJECT

protected:
    void replyWithDocument(qint64 docId);
};

// "command::send_notification_agreement": the stage's unsigned approvers
// become the document's pending approvals, marked waiting with the request's
// date; all of the stage's approvers are subscribed (mask 3) and told by
// news and letter. Only the sender, or a user with right 0, may send.
class SendNotificationAgreementCommand : public AgreementStateCommand
{
    Q_OBJECT

public:
    explicit SendNotificationAgreementCommand(const QDomElement& request);
    void execute() override;

private:
    // Once the sheet is stored: the news, the approvers' subscriptions and
    // mails, the document's state and the answer.
    void announceStarted(const QList<qint64>& approvers);

    qint64 m_docId = 0;
    qint64 m_senderId = 0;
    qint32 m_stage = 0;
    QString m_date;
};

// "command::stop_sending_notifications_agreement": no approval pending any
// more, the stage's unsigned rows back to not sent, the approval
// subscriptions dropped.
class StopSendingNotificationsAgreementCommand : public AgreementStateCommand
{
    Q_OBJECT

public:
    explicit StopSendingNotificationsAgreementCommand(const QDomElement& request);
    void execute() override;

private:
    // Once the sheet is stored: the document's state, the approval
    // subscriptions dropped, and the answer.
    void announceStopped(int isAgree);

    qint64 m_docId = 0;
    qint8 m_isAgree = 0;
    bool m_startAgree = false;
    qint8 m_stage = 0;
};

class SendNotificationAgreementCmdFactory
    : public AgreementCmdFactory<SendNotificationAgreementCommand, SessionSource::Request>
{
public:
    QString name() override { return QStringLiteral("command::send_notification_agreement"); }
};

class StopSendingNotificationsAgreementCmdFactory
    : public AgreementCmdFactory<StopSendingNotificationsAgreementCommand, SessionSource::Request>
{
public:
    QString name() override { return QStringLiteral("command::stop_sending_notifications_agreement"); }
};
