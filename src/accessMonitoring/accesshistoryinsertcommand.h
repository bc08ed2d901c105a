#pragma once

#include "SQL/sqlcommand.h"

// The queued insert of one journal row. It runs inside a JournalWriteScope, so
// the error line of a failing insert is logged but not journalled again.
class AccessHistoryInsertCommand : public SqlInsertCommand
{
    Q_OBJECT

public:
    AccessHistoryInsertCommand(const QStringList& fields, const QList<QVariant>& values,
                               QObject* parent = nullptr);

    bool execute(QSqlDatabase* db) override;
};
