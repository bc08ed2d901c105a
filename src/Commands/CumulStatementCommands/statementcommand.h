#pragma once

#include "Commands/command.h"
#include "records/cumulstatementinfo.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

#include <functional>

class SqlGroupCommand;

// What the commands on one cumulative statement share: the statement check
// (the document is cached, the session's user may write it), the store of
// an operation's writes as one transaction, and the rows the client redraws.
class StatementCommand : public Command
{
    Q_OBJECT

public:
    using Rows = QList<QSharedPointer<CumulStatementInfo>>;

    // "information::error" codes of these commands.
    static const int kNotStored = 4;
    static const int kNoStatement = 10;

protected:
    // False, and refused, when the statement is not cached ("information::error"
    // 10) or the user lacks the write bit on it ("command::access_denied").
    bool checkStatement(qint64 statementId);
    // The rows the statement shows, in column order.
    static Rows shownColumns(qint64 statementId);
    // Runs operation with a group of its own and stores the group as one
    // transaction; reply() is built right after the operation, from the
    // cache, and sent once the write is stored. A write that fails has the
    // statement's rows and its estimates read again and answers
    // "information::error" 4. An empty reply sends nothing.
    void storeThenAnswer(qint64 statementId, const std::function<void(SqlGroupCommand*)>& operation,
                         const std::function<QString()>& reply);
};
