#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "records/usersmetinfo.h"

#include <QList>

// "command::send_user_smets": a client reports its users' estimates; the
// stored rows of every user the records name are replaced by the records,
// other users' rows stay. The request names its reporting user instead of a
// session: it acts under the connection's session, and only when that
// session's user is the reporting user, a known user; otherwise it is
// dropped without a line or an answer. It answers once the rows are stored,
// and finishes later.
class SendUserSmetsInfoCommand : public Command
{
    Q_OBJECT

public:
    SendUserSmetsInfoCommand(qint64 userId, const QList<UserSmetInfo>& records);
    ~SendUserSmetsInfoCommand() override;

    void execute() override;

protected:
    bool writesStartLine() const override;

private:
    bool isReportingUser() const;
    // Stores the records and answers with the reply made for them.
    void store(const QString& reply);

    const qint64 m_userId;
    const QList<UserSmetInfo> m_records;
};

class SendUserSmetsCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};
