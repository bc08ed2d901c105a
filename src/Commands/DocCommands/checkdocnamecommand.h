#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::check_doc_name": whether a name is free in a folder: code 0
// free, -1 taken by another document, -2 an empty name. A parent id of -2
// asks about the document's own folder (a rename); a document id of -1
// about a new document.
class CheckDocNameCommand : public Command
{
    Q_OBJECT

public:
    // The codes of the answer.
    enum Code { Free = 0, Taken = -1, Empty = -2 };

    CheckDocNameCommand(const QString& name, qint64 parentId, qint64 docId, int kind);

    void execute() override;

private:
    const QString m_name;
    const qint64 m_parentId;
    const qint64 m_docId;
    const int m_kind;
};

class CheckDocNameCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
