#pragma once

#include "Commands/icommandsfactory.h"
#include "Commands/command.h"
#include "accessMonitoring/accesshistoryrecord.h"

#include <QHash>

class SessionUserInfo;

// "command::logMessageToServ": an action on the client's side (a print, a
// catalogue edit, a client error) reported for the access journal. The
// embedded message's root tag names the kind, its attributes the data; it
// is read on a worker, writes at most one journal row and answers nothing
// but an unknown session. A message whose shape Qt's reader takes more than
// linear time on (SafeXml), or whose params list is past its bound
// (RequestList), writes nothing.
class LogMessageCommand : public Command
{
    Q_OBJECT

public:
    // The attributes of the embedded message's root element; absent ones
    // read as empty text.
    using MessageAttributes = QHash<QString, QString>;

    explicit LogMessageCommand(const QString& message);

    void execute() override;

    // Reads the message and writes its journal row, if its kind has one.
    // Text that is not well-formed XML, or that brings a document type,
    // writes nothing. Any thread.
    static void parseMessage(const QString& message, const SessionUserInfo& session);

    // The row of a print or output-to-printer message about the document at
    // path, whose kind is docKind.
    static AccessHistoryRecord printRecord(const MessageAttributes& attributes, const QString& path,
                                           qint8 docKind);

    static QString editParams(const QString& editor, const QString& type, const QString& mode,
                              const QString& printPath);

protected:
    QString logName() const override;

private:
    const QString m_message;
};

class LogMessageCommandFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
