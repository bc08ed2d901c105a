/*
 * Inserts one row into access_history from a list of field names and their values, with
 * journalling held off meanwhile.
 */
#include "accessMonitoring/accesshistoryinsertcommand.h"

#include "accessMonitoring/journalwritescope.h"

AccessHistoryInsertCommand::AccessHistoryInsertCommand(const QStringList& fields,
                                                       const QList<QVariant>& values,
                                                       QObject* parent)
    : SqlInsertCommand(QStringLiteral("access_history"), fields, values, parent)
{
}

bool AccessHistoryInsertCommand::execute(QSqlDatabase* db)
{
    // Must be open before the base insert, which logs its failure during the call.
    JournalWriteScope scope;
    return SqlInsertCommand::execute(db);
}
