#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "SQL/queuedwrite.h"

#include <QList>
#include <QSharedPointer>

#include <functional>

class SheetDb;
struct SubscriberEntry;

// What the approval-sheet commands share: the one failure answer
// ("information::storages_manage_error" code 4) and the approval
// subscriptions of a document.
class AgreementCommand : public Command
{
    Q_OBJECT

public:
    // What stands in for the command of a request not taken whole: it
    // answers the one failure and changes nothing.
    static Command* refusedRequest(const QMetaObject& command);

protected:
    // Answers code 4; the request gets no done line.
    void fail();
    // Whether the session may act for the user: it is that user, or holds
    // right 0.
    bool actsFor(qint64 userId) const;

    // The rights checks of the sheet requests, made before anything is read
    // or written; each answers code 4 when it fails. Seeing a sheet takes
    // read permission on its document, changing its rows (or starting and
    // stopping its approval) the write bit.
    enum class SheetAccess { See, Edit };
    bool checkSheet(qint64 docId, SheetAccess access);
    // A row's result and signature mark are its approver's own, whatever
    // name the request gives; right 0 answers for anybody.
    bool checkOwnRow(qint64 rowId, qint64 docId);
    // A document attached to an approver's answer goes only with the right
    // to delete it: full access, and no status above it that forbids it.
    bool checkMayDelete(qint64 attachedDocId);

    // Runs work, the request's reads and writes of the sheet, as one unit on
    // the SQL command thread and answers from its outcome, so that this
    // thread never waits for the database: stored runs here once the unit is
    // committed; work returning false, a failed write or a unit not started
    // within queued_write_reply_ms answer code 4 and leave the sheet as it
    // was (such a unit never runs). The command finishes after that. Call last in execute(); work runs on the
    // SQL command thread, so it touches no cache and nothing of the command
    // and leaves what the answer needs in data it shares with stored.
    void writeSheet(std::function<bool(SheetDb& db)> work, std::function<void()> stored);
    // The unit of writeSheet, for a command that finishes by itself: done
    // hears the outcome on this thread and answers.
    void runSheetUnit(std::function<bool(SheetDb& db)> work, QueuedWrite::Completion done);

    // Appends the user's approval subscription (mask 3) unless the user
    // holds a subscription to the document already: the stored list keeps
    // one per user, and one the user made stays as it is.
    static void addApprovalSubscription(QList<QSharedPointer<SubscriberEntry>>& entries, qint64 docId,
                                        qint64 userId);
    // Replaces the document's subscriptions in the cache and queues their
    // rewrite without waiting for it.
    static void storeSubscriptions(qint64 docId, const QList<QSharedPointer<SubscriberEntry>>& entries);
};

// The factory of one approval command: built from the request's root element.
// Its command-log lines end with " finish", without an elapsed time.
template <typename CommandType, SessionSource source>
class AgreementCmdFactory : public ICommandsFactory
{
public:
    Command* create(const QDomElement& request) override { return new CommandType(request); }
    Command* createRefused() override { return AgreementCommand::refusedRequest(CommandType::staticMetaObject); }
    SessionSource sessionSource() const override { return source; }
    CommandLogForm logForm() const override { return CommandLogForm::StartFinish; }
};
