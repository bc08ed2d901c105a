#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "DocMgr/treehold.h"
#include "Notifications/newsinfo.h"
#include "SQL/queuedwrite.h"

#include <QByteArray>
#include <QList>
#include <QSharedPointer>
#include <QTimer>

// Documents, folders and links deleted in one request: attachments (kinds 8
// and 24) with what lies below them, recorded on the document they belong
// to; anything else with its sub-tree and the links into it, under full
// control of the user and outside every status that forbids deletion.
// Every id is checked before anything is deleted, and all of it is deleted
// in one transaction; the news are filed once every id has passed, the
// subscribers' letters once the deletion is stored. Each attempt is
// journalled.
//
// A deletion is a change: once its request has come whole it is made (or
// refused) whole, journal, news and letters included, whatever becomes of
// its connection. Its check walks sub-trees of any size, so it runs on a
// worker in the user's turn; the deletion itself starts back on the
// command's thread, and only if nothing the check passed over has come or
// gone meanwhile and no request is still writing into it (TreeHold):
// otherwise the check runs again, and after the third try the request is
// answered as not stored, nothing deleted. Copies still reading what it
// deletes do not refuse it: it marks what it takes, so that no new copy or
// write starts there, and waits (without holding up the command thread)
// for the copies begun before; for at most file_idle_timeout_ms, the
// silence a copy's connection is allowed, after which it is answered as
// not stored. The journal rows, news and letters, one or more per id and
// so thousands for a list at its bound, are written on workers too, and
// the answer follows the journal and the news.
class DeleteDocCommand : public Command
{
    Q_OBJECT

public:
    explicit DeleteDocCommand(const QList<qint64>& ids);
    ~DeleteDocCommand() override;

    void execute() override;

    // What a check of the request found.
    struct Checked;

private:
    void check();
    void checked(const QSharedPointer<Checked>& found);
    void waitEnded();
    void waitTimedOut();
    void checkAgainOrGiveUp(const Checked& found, const char* why);
    // Within gate.
    void remove(const Checked& found, const TreeHold::DeletionGate& gate);
    // Answers with reply once the check's journal rows are written.
    void refuseJournalled(const Checked& found, const QString& reply);
    void partDone();

    // A deletion's letter, sent once the deletion is stored.
    struct Letter
    {
        QList<qint64> recipients;
        NewsInfo news;
    };

    QList<qint64> m_ids;
    int m_checks = 0;
    QList<qint64> m_treeIds;
    QList<Letter> m_letters;
    // What the answer waits for: the journal and news, and the deletion.
    int m_pending = 0;
    QueuedWrite::Outcome m_outcome = QueuedWrite::Outcome::Failed;
    // The answer of a stored deletion, made with the check: it lists every
    // id, tens of thousands of them for a large folder.
    QByteArray m_reply;
    // What the deletion takes, marked against new holds while it waits.
    TreeHold::Deletion m_claim;
    TreeHold::Deletion::Standing m_standing = TreeHold::Deletion::Clear;
    // The check that waits, and the bound of its wait.
    QSharedPointer<Checked> m_waiting;
    QTimer m_waitBound;
};

class DeleteDocCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};
