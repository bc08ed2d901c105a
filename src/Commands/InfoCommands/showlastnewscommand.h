#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::show_last_news": what happened to the documents the user watches
// since the user last asked, and whether the server is about to stop. Every
// poll moves the user's read mark to now, also when it finds nothing.
class ShowLastNewsCommand : public Command
{
    Q_OBJECT

public:
    explicit ShowLastNewsCommand(bool withMail = false);

    // Whether the client asked with "with_mail" "Yes"; the reply is the same.
    bool withMail() const { return m_withMail; }

    void execute() override;

private:
    bool m_withMail;
};

class ShowLastNewsCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
