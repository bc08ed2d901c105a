/*
 * Turns requests on the rows and columns of a cumulative statement into document manager calls and
 * replies. A factory reads the request's attributes into a command, and execute later runs it for
 * the session. The commands that change a statement first pass checkStatement, then give
 * storeThenAnswer two steps: one that writes into the SQL group and one that builds the reply from
 * the columns the statement then shows. The search for columns to join only reads, so it makes its
 * own permission check and sends its reply directly.
 */
#include "Commands/CumulStatementCommands/cumulrowcommands.h"

#include "Cache/documentscache.h"
#include "CmdCreator/cumulstatementreplies.h"
#include "DocMgr/docmgr.h"

#include <QDomElement>

namespace {

qint64 idAttribute(const QDomElement& request, const char* name)
{
    // A missing attribute or one that is not a number gives 0: "12" becomes 12, "abc" becomes 0.
    // No error is raised here, so the command itself has to cope with the 0.
    return request.attribute(QLatin1String(name)).toLongLong();
}

int numberAttribute(const QDomElement& request, const char* name)
{
    return request.attribute(QLatin1String(name)).toInt();
}

} // namespace

RemoveEstimatesCumulativeStatementCommand::RemoveEstimatesCumulativeStatementCommand(qint64 rowId,
                                                                                     qint64 statementId,
                                                                                     int removeCode)
    : m_rowId(rowId)
    , m_statementId(statementId)
    , m_removeCode(removeCode)
{
}

void RemoveEstimatesCumulativeStatementCommand::execute()
{
    if (!checkStatement(m_statementId))
        return;
    // Shared by the two steps below: the write sets the code and the reply reads it.
    int result = DocMgr::RemoveNothing;
    storeThenAnswer(
        m_statementId,
        [&](SqlGroupCommand* group) {
            result = DocMgr::removeEstimateFromStatement(m_rowId, m_removeCode, m_statementId, group);
        },
        [&] {
            // Only the two done codes bring the columns along. With any other code the reply holds
            // an empty list and the code, and the columns are not read.
            const bool removed = result == DocMgr::RemoveTextRowDone || result == DocMgr::RemoveEstimateDone;
            return CmdCreator::removeEstimatesCumulStatement(removed ? shownColumns(m_statementId) : Rows(), result);
        });
}

QString RemoveEstimatesCumulativeStatementCmdFactory::name()
{
    return QStringLiteral("command::remove_estimates_cumul_statement");
}

Command* RemoveEstimatesCumulativeStatementCmdFactory::create(const QDomElement& request)
{
    // The row id comes first here and the statement id second, the reverse of the other row
    // commands. Both are qint64, so a swap would still compile.
    return new RemoveEstimatesCumulativeStatementCommand(idAttribute(request, "id"), idAttribute(request, "smet_id"),
                                                         numberAttribute(request, "remove_code"));
}

GetEstimatesForConnectCommand::GetEstimatesForConnectCommand(const QString& grounding, const QString& statementName,
                                                             int estimateType)
    : m_grounding(grounding)
    , m_statementName(statementName)
    , m_estimateType(estimateType)
{
}

void GetEstimatesForConnectCommand::execute()
{
    // A given name decides alone which statement is meant; the grounding and the estimate type
    // choose it only when the name is empty. They are still used further down to find the columns.
    const qint64 statementId = m_statementName.isEmpty()
                                   ? DocMgr::findStatementByGrounding(m_estimateType, m_grounding)
                                   : DocumentsCache::instance()->findType35DocByName(m_statementName);
    // A statement the session may not read is answered as none found: the
    // answer tells nothing of it.
    if (statementId != 0 && !DocMgr::canRead(statementId, context().user)) {
        // The same empty reply goes out below when a named statement yields no data, so the client
        // cannot tell the two cases apart.
        emit signalSendCmd(socket, CmdCreator::getEstimatesForConnect(QString(), QString(), 0));
        return;
    }
    // This is also reached with statement id 0, when none was found, because the permission check
    // above passes over 0.
    const QString data = DocMgr::getEstimatesForConnect(m_grounding, m_estimateType, statementId);
    // Empty data is treated differently by the way the statement was found. If statement 70 came
    // from the grounding, the reply still carries its name and 70; if it was asked for by name,
    // the reply carries no name and 0.
    if (!data.isEmpty() || m_statementName.isEmpty()) {
        emit signalSendCmd(socket, CmdCreator::getEstimatesForConnect(data, DocMgr::getDocumentName(statementId),
                                                                      statementId));
    } else {
        emit signalSendCmd(socket, CmdCreator::getEstimatesForConnect(data, QString(), 0));
    }
}

QString GetEstimatesForConnectCmdFactory::name()
{
    return QStringLiteral("command::get_estimates_for_connect");
}

Command* GetEstimatesForConnectCmdFactory::create(const QDomElement& request)
{
    return new GetEstimatesForConnectCommand(request.attribute(QStringLiteral("grounding")),
                                             request.attribute(QStringLiteral("cs_name")),
                                             numberAttribute(request, "type_estimate"));
}

CreateTextRowCommand::CreateTextRowCommand(qint64 statementId, int numProject)
    : m_statementId(statementId)
    , m_numProject(numProject)
{
}

void CreateTextRowCommand::execute()
{
    if (!checkStatement(m_statementId))
        return;
    // The operation hands no result code to the reply, so the client learns the outcome only from
    // the columns.
    storeThenAnswer(
        m_statementId, [this](SqlGroupCommand* group) { DocMgr::createTextRow(m_statementId, m_numProject, group); },
        [this] { return CmdCreator::createTextRow(shownColumns(m_statementId)); });
}

QString CreateTextRowCmdFactory::name()
{
    return QStringLiteral("command::create_text_row");
}

Command* CreateTextRowCmdFactory::create(const QDomElement& request)
{
    return new CreateTextRowCommand(idAttribute(request, "smet_id"), numberAttribute(request, "num_project"));
}

CutAndPasteRowCommand::CutAndPasteRowCommand(qint64 statementId, int numForCut, int numForPaste)
    : m_statementId(statementId)
    , m_numForCut(numForCut)
    , m_numForPaste(numForPaste)
{
}

void CutAndPasteRowCommand::execute()
{
    if (!checkStatement(m_statementId))
        return;
    storeThenAnswer(
        m_statementId,
        [this](SqlGroupCommand* group) { DocMgr::cutAndPasteRow(m_statementId, m_numForCut, m_numForPaste, group); },
        [this] { return CmdCreator::cutAndPasteRow(shownColumns(m_statementId)); });
}

QString CutAndPasteRowCmdFactory::name()
{
    return QStringLiteral("command::cut_and_paste_row");
}

Command* CutAndPasteRowCmdFactory::create(const QDomElement& request)
{
    // Cut comes before paste, as in the constructor. Both are plain ints, so the compiler would
    // not notice them exchanged.
    return new CutAndPasteRowCommand(idAttribute(request, "smet_id"), numberAttribute(request, "num_for_cut"),
                                     numberAttribute(request, "num_for_paste"));
}

CreateConnectionCommand::CreateConnectionCommand(qint64 statementId, qint64 id1, qint64 id2)
    : m_statementId(statementId)
    , m_id1(id1)
    , m_id2(id2)
{
}

void CreateConnectionCommand::execute()
{
    if (!checkStatement(m_statementId))
        return;
    // The write step replaces this starting value with the real outcome. Unlike the removal above,
    // the reply carries the columns whatever the code is.
    int result = DocMgr::ConnectionDone;
    storeThenAnswer(
        m_statementId,
        [&](SqlGroupCommand* group) { result = DocMgr::createConnection(m_statementId, m_id1, m_id2, group); },
        [&] { return CmdCreator::createConnection(shownColumns(m_statementId), result); });
}

QString CreateConnectionCmdFactory::name()
{
    return QStringLiteral("command::create_connection");
}

Command* CreateConnectionCmdFactory::create(const QDomElement& request)
{
    // The order of the two ids gives the direction: the estimate of id1 goes into the column of
    // id2.
    return new CreateConnectionCommand(idAttribute(request, "smet_id"), idAttribute(request, "id1"),
                                       idAttribute(request, "id2"));
}

BreakConnectionCommand::BreakConnectionCommand(qint64 statementId, qint64 rowId, int type)
    : m_statementId(statementId)
    , m_rowId(rowId)
    , m_type(type)
{
}

void BreakConnectionCommand::execute()
{
    if (!checkStatement(m_statementId))
        return;
    int result = DocMgr::ConnectionDone;
    // The kind of part to detach is passed on as the request gave it; an unreadable one arrives as
    // 0. The returned code goes back to the client next to the columns.
    storeThenAnswer(
        m_statementId,
        [&](SqlGroupCommand* group) { result = DocMgr::breakConnection(m_statementId, m_rowId, m_type, group); },
        [&] { return CmdCreator::breakConnection(shownColumns(m_statementId), result); });
}

QString BreakConnectionCmdFactory::name()
{
    return QStringLiteral("command::break_connection");
}

Command* BreakConnectionCmdFactory::create(const QDomElement& request)
{
    // The statement id comes first and the row id second, opposite to the removal command, which
    // reads the same two attributes.
    return new BreakConnectionCommand(idAttribute(request, "smet_id"), idAttribute(request, "id"),
                                      numberAttribute(request, "type"));
}
