#pragma once

#include "Cache/permissionsmgr.h"
#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "SQL/queuedwrite.h"
#include "records/docinfo.h"

#include <QList>
#include <QStringList>

// A document's permission list replaced, or the document switched to its
// parent's permissions, by a user with full access. Exactly what changed is
// recorded, user by user, in the history (type 9; type 10 for inheritance
// switched on) and the journal; nothing changed stores nothing.
class SetPermissionsCmd : public Command
{
    Q_OBJECT

public:
    SetPermissionsCmd(qint64 docId, bool inherit, const QList<UserPermission>& permissions);

    void execute() override;

    QString logName() const override { return QStringLiteral("SetPermissionsCmd"); }

private:
    // The history params of the change; the type they make.
    int compare(QStringList& params) const;
    void stored(QueuedWrite::Outcome outcome);
    void answer();

    qint64 m_docId;
    bool m_inherit;
    QList<UserPermission> m_permissions;
    DocInfo m_doc;
    QStringList m_params;
};

class SetPermissionsCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};
