#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "Commands/ifilecommandsfactory.h"
#include "records/conclusioninfo.h"

#include <QList>
#include <QString>
#include <QStringList>

// Mails a conclusion to addresses, listing the approver entries given. Its
// file and, for a conclusion not written in Word, the uploaded file as the
// approval sheet go as attachments; for a Word conclusion the upload stands
// in for the stored file. The attachments are copies in a
// folder of the server's own, removed once the mail thread has done with
// them (or at once when no letter goes). The upload is consumed. True when
// a letter was queued. Any thread.
bool sendConclusionLetter(qint64 id, const QStringList& addresses, const QList<ReconcilementInfo>& entries,
                          const QString& uploadPath);

// "command::send_conclusion", with or without an uploaded file: the reader
// of the checked item sends a conclusion by mail. Without a file the letter
// is built on the global pool. When no letter can go (mail not configured,
// the conclusion not cached, no file to send, no address) the answer is
// code 12 instead of "command::conclusion_sent".
class SendConclusionCommand : public Command
{
    Q_OBJECT

public:
    SendConclusionCommand(qint64 id, const QStringList& addresses, const QList<ReconcilementInfo>& entries,
                          const QString& uploadPath);
    ~SendConclusionCommand() override;

    void execute() override;

private:
    const qint64 m_id;
    const QStringList m_addresses;
    const QList<ReconcilementInfo> m_entries;
    const QString m_uploadPath;
};

class SendConclusionCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};

class SendConclusionFileCmdFactory : public IFileCommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request, const QString& filePath) override;
    SessionSource sessionSource() const override;
};
