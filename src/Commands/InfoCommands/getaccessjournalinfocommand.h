#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::getAccessJournalInfo": the access journal through the client's
// filter, as the journal's reader answers it. The journal shows what every
// user did and from where, so only a holder of the journal-reading right (or
// an administrator) reads it; anyone else gets the answer without rows. A
// filter whose bounds are not 14-digit stamps or whose lists are not numbers
// joined by ",", and a journal that cannot be read, get "information::error".
class GetAccessJournalInfoCommand : public Command
{
    Q_OBJECT

public:
    GetAccessJournalInfoCommand(const QString& dateStart, const QString& dateEnd, const QString& usersIds,
                                const QString& objectsIds, const QString& events, const QString& ip);

    void execute() override;

private:
    const QString m_dateStart;
    const QString m_dateEnd;
    const QString m_usersIds;
    const QString m_objectsIds;
    const QString m_events;
    const QString m_ip;
};

class GetAccessJournalInfoCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
