#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "SQL/queuedwrite.h"
#include "records/docinfo.h"

class SessionUserInfo;

// A document, folder or link moved into another folder, with the row
// counts of the old and the new ancestors, acts and estimate indicators, in
// one transaction. Needs full access to what moves and the write bit on
// the target; a folder never goes inside itself. Answers with the moved
// document as it now stands, once the move is stored; its news and answer
// are made on a worker.
class ReplaceDocCommand : public Command
{
    Q_OBJECT

public:
    ReplaceDocCommand(qint64 docId, qint64 newParentId);

    void execute() override;

private:
    void stored(QueuedWrite::Outcome outcome);
    // The move's news, linked to the old place's ancestors, and the answer
    // with the moved document as it now stands. Any thread.
    static QString announced(DocInfo moved, const QString& oldPath, const QList<qint64>& oldAncestors,
                             const SessionUserInfo& user);

    qint64 m_docId;
    qint64 m_newParentId;
    DocInfo m_doc;
    qint64 m_oldParentId = 0;
    QString m_oldPath;
    QList<qint64> m_oldAncestors;
};

class ReplaceDocCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
