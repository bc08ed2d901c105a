#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::get_doc_info": one tab of a document's properties, the list of
// the requested type; the other lists stay empty, and a type without a list
// answers them all empty. A document the user may not read answers as one
// that does not exist, so the request tells nothing about it.
class DocInfoCommand : public Command
{
    Q_OBJECT

public:
    // The tabs, by the request's "type".
    enum Tab {
        Permissions = 1,
        Versions = 2,
        History = 3,
        Children = 4,
        Subscribers = 5,
        CheckHistory = 6,
        Links = 8,
        Conclusions = 9,
        Agreements = 11,
        CumulativeStatement = 12,
    };

    DocInfoCommand(qint64 docId, int type);

    void execute() override;

private:
    const qint64 m_docId;
    const int m_type;
};

class GetDocInfoCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
