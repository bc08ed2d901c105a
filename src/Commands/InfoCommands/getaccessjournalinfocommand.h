#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "Commands/replyroom.h"

#include <memory>

// "command::getAccessJournalInfo": the access journal through the client's
// filter, as the journal's reader answers it. The journal shows what every
// user did and from where, so only a holder of the journal-reading right (or
// an administrator) reads it; anyone else gets the answer without rows. A
// filter whose bounds are not 14-digit stamps or whose lists are not numbers
// joined by ",", and a journal that cannot be read, get "information::error".
//
// A day's journal may hold a million rows: the query and its answer are made
// on a worker, in the user's turns, and the command answers from the result.
class GetAccessJournalInfoCommand : public Command
{
    Q_OBJECT

public:
    GetAccessJournalInfoCommand(const QString& dateStart, const QString& dateEnd, const QString& usersIds,
                                const QString& objectsIds, const QString& events, const QString& ip);

    void execute() override;

private:
    struct Filter
    {
        QString dateStart;
        QString dateEnd;
        QString usersIds;
        QString objectsIds;
        QString events;
        QString ip;
    };

    // The answer in CP1251, its room taken from room (none: no bound); no
    // answer (empty bytes) when its client has gone or the room had none.
    // Any thread.
    static ChargedReply journalReply(const Filter& filter, const std::shared_ptr<ReplyRoom>& room);

    const Filter m_filter;
};

class GetAccessJournalInfoCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
