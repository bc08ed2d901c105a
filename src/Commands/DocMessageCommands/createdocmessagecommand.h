#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "SQL/queuedwrite.h"

class QDateTime;
class SessionUserInfo;
struct DocMessageInfo;
struct DvkCheckingInfo;

// "command::create_doc_message": a message about a document to one user,
// which may move the document's DVK checking record, with a notification
// letter to the recipient. Needs read access to the document and a recipient
// the users cache holds; while the checking is off only a user with right 0
// or 15 may write ("information::error" 12 otherwise). It replies once the
// write's outcome is known, and finishes later.
class CreateDocMessageCommand : public Command
{
    Q_OBJECT

public:
    CreateDocMessageCommand(qint64 docId, qint64 toId, const QString& message, bool statusOn);
    ~CreateDocMessageCommand() override;

    void execute() override;

protected:
    QString logName() const override;
    bool logsUserId() const override;
    // The files that go with the message.
    virtual void addFiles(const SessionUserInfo& session, DocMessageInfo& message);
    // The record after the message; false when it stays as it is.
    virtual bool changedChecking(const SessionUserInfo& session, const DvkCheckingInfo& current,
                                 DvkCheckingInfo* record) const;
    virtual QString answer(const DocMessageInfo& message, const DvkCheckingInfo& checking) const;

    // The recipient takes the place in the record that his rights give him.
    void placeRecipient(DvkCheckingInfo* record) const;
    // The reply to the write's outcome, with the letter once it is stored.
    void stored(const DocMessageInfo& message, const QDateTime& now, QueuedWrite::Outcome outcome);

    const qint64 m_docId;
    const qint64 m_toId;
    const QString m_message;
    const bool m_statusOn;
};

// The "resend" form: the files of the newest message the user received on
// the document go with the new one (with_attaches), and the recipient takes
// his place in the DVK record whatever the sender's rights; status_on is not
// used.
class CreateResendDocMessageCommand : public CreateDocMessageCommand
{
    Q_OBJECT

public:
    CreateResendDocMessageCommand(qint64 docId, qint64 toId, const QString& message, bool statusOn,
                                  bool withAttaches);
    ~CreateResendDocMessageCommand() override;

protected:
    QString logName() const override;
    void addFiles(const SessionUserInfo& session, DocMessageInfo& message) override;
    bool changedChecking(const SessionUserInfo& session, const DvkCheckingInfo& current,
                         DvkCheckingInfo* record) const override;
    QString answer(const DocMessageInfo& message, const DvkCheckingInfo& checking) const override;

private:
    const bool m_withAttaches;
};

class CreateMessageCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
