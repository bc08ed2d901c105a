#pragma once

#include "Cache/historyentry.h"
#include "Cache/subscribeinfo.h"
#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "SQL/queuedwrite.h"
#include "records/docchangeinfo.h"
#include "records/docinfo.h"

#include <QList>
#include <QSharedPointer>

// A document moved through its check: status, its dates and comment, the
// checker (-1000: the server chooses the checking group) and the
// responsible person, changed by a change set whose old values must all
// match. The responsible person is changed first. Overdue checks are
// blocked for users without the rights to ignore the limits. A stored change
// is journalled in the check history and the news, mailed to the checker,
// the responsible person and the check subscribers up the tree, and keeps a
// plain-user checker subscribed to the document. Which status may follow
// which is offered to clients, not enforced here.
class EditCheckCommand : public Command
{
    Q_OBJECT

public:
    // The checker value that asks for the server's choice of the group.
    static constexpr qint64 kChooseGroup = -1000;

    EditCheckCommand(qint64 docId, const QList<DocChangeInfo>& changes);

    void execute() override;

private:
    bool isBlocked() const;
    // Applies the set to the command's copy; false at a stale value.
    bool applyChanges();
    // The checker named by the change, or the group the server chooses.
    QString checkerValue(const DocChangeInfo& change) const;
    // The subscription list with the new checker's automatic one, or
    // false when it stays as it is.
    bool checkerSubscriptions(QList<QSharedPointer<SubscriberEntry>>& entries) const;
    void stored(QueuedWrite::Outcome outcome);
    void sendLetters();
    void notifyTrackingSubscribers(const QList<qint64>& notified);
    void answer();

    qint64 m_docId;
    QList<DocChangeInfo> m_changes;
    // The changes applied, in their order, the checker's choice made.
    QList<DocChangeInfo> m_applied;
    DocInfo m_doc;
    QStringList m_params;
    bool m_checkerChanged = false;
    HistoryEntry m_entry;
};

class EditCheckCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};
