#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

#include <QSet>
#include <QStringList>

class SessionUserInfo;

// A document's check history, checker, responsible person, status fields
// and the transitions the user may take next: a user without the rights to
// ignore the check limits is offered the transitions of the current status,
// and a cancel only back to the status the document came from. A document
// the user may not read answers as an unknown one.
class GetCheckingInfoCommand : public Command
{
    Q_OBJECT

public:
    explicit GetCheckingInfoCommand(qint64 docId);

    void execute() override;

private:
    qint64 m_docId;
};

// The names, with version numbers, of the documents included in an
// estimate (through its folders, as far as the user may read), or of a
// single document.
class GetIncludedDocsInfoCommand : public Command
{
    Q_OBJECT

public:
    GetIncludedDocsInfoCommand(qint64 docId, int itemType);

    void execute() override;

protected:
    // Its done line has a blank before the milliseconds, not the frame's tab.
    bool writesStartLine() const override { return false; }
    void collectIncludedDocs(qint64 id, QStringList& lines, const QString& prefix, const SessionUserInfo& user,
                             QSet<qint64>& visited) const;

private:
    qint64 m_docId;
    int m_itemType;
};

class GetCheckingInfoCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};

class GetIncludedDocsInfoCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
