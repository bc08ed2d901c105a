#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "SQL/queuedwrite.h"
#include "records/docinfo.h"

// "command::create_doc_link": a link (kind 10) in a folder the user may write
// to, to a document the user may read. A link to a link names that link's
// source, so links never chain. It answers "command::create_doc" with the
// new link and its source once the store has taken it, announces the link
// as news and journals nothing; it finishes later.
class CreateDocLinkCommand : public Command
{
    Q_OBJECT

public:
    CreateDocLinkCommand(const DocInfo& link, qint64 srcId);
    ~CreateDocLinkCommand() override;

    void execute() override;

private:
    // The refusal when the source, followed past links, is not cached; empty
    // when it is, m_srcId and source then naming it.
    QString resolveSource(DocInfo* source);
    void stored(const DocInfo& source, QueuedWrite::Outcome outcome);
    // A path as the session sees it, below the user's root.
    QString pathBelowRoot(qint64 docId) const;

    DocInfo m_link;
    qint64 m_srcId;
};

class CreateLinkCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
