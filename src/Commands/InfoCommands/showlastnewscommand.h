#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "Commands/replyroom.h"

#include <memory>

// "command::show_last_news": what happened to the documents the user watches
// since the user last asked, and whether the server is about to stop. Every
// poll moves the user's read mark to now, also when it finds nothing. The
// news are read and answered on a worker.
class ShowLastNewsCommand : public Command
{
    Q_OBJECT

public:
    explicit ShowLastNewsCommand(bool withMail = false);

    // Whether the client asked with "with_mail" "Yes"; the reply is the same.
    bool withMail() const { return m_withMail; }

    void execute() override;

private:
    // The answer, and when its news were read: where the mark moves to.
    struct Reply
    {
        QString readAt;
        ChargedReply answer;
    };

    // The news of the documents userId watches since the stamp, their answer
    // in CP1251 with its room taken from room (none: no bound); no answer
    // (empty bytes) when its client has gone or the room had none. Any
    // thread.
    static Reply newsReply(qint64 userId, const QString& since, const std::shared_ptr<ReplyRoom>& room);

    bool m_withMail;
};

class ShowLastNewsCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
