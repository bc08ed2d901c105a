#pragma once

#include "Cache/docversioninfo.h"
#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "SQL/queuedwrite.h"
#include "records/docchangeinfo.h"
#include "records/docinfo.h"

#include <QList>
#include <QStringList>

struct HistoryEntry;

// A document's or folder's name, description, code, sum, kind of estimate
// and attribute values changed by a change set. Every change carries the
// value the client believes is stored; one that differs refuses the whole
// request before anything is stored, so two clients cannot overwrite each
// other unseen. Answers once the store has taken the edit.
class EditDocCommand : public Command
{
    Q_OBJECT

public:
    EditDocCommand(qint64 docId, const QList<DocChangeInfo>& changes);

    void execute() override;

private:
    // Applies the set to the command's copy; false, refused, at a stale value.
    bool applyChanges();
    void stored(QueuedWrite::Outcome outcome);
    void answer();

    qint64 m_docId;
    QList<DocChangeInfo> m_changes;
    DocInfo m_doc;
    QStringList m_params;
    int m_histType = 0;
    QString m_histDate;
};

// A link renamed or pointed at another source (a link's own source in place
// of a link). The rename and the source reach the cache and the store alike.
class EditDocLinkCommand : public Command
{
    Q_OBJECT

public:
    EditDocLinkCommand(qint64 linkId, const QList<DocChangeInfo>& changes);

    void execute() override;

private:
    void stored(QueuedWrite::Outcome outcome);

    qint64 m_linkId;
    QList<DocChangeInfo> m_changes;
    DocInfo m_link;
    qint64 m_source = 0;
};

// The comment of one version. Answers nothing when it is stored.
class EditDocVersionCommand : public Command
{
    Q_OBJECT

public:
    EditDocVersionCommand(qint64 docId, const DocVersionInfo& version);

    void execute() override;

private:
    qint64 m_docId;
    DocVersionInfo m_version;
};

class EditDocCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};

class EditDocLinkCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};

class EditDocVersionCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
