/*
 * Builds the replies about cumulative statements as DOM-based messages. Several public functions
 * only choose a message name and pass their rows to rowsMessage or rowsWithCode, which create the
 * message, set a result code if there is one and append the rows. Replies that list documents use
 * a parallel helper, and both kinds of list put their entries directly under the root. Rows and
 * documents write their own content through toXml; the code here provides the elements to fill.
 */
#include "CmdCreator/cumulstatementreplies.h"

#include "CmdCreator/cmdcreator.h"
#include "records/cumulstatementinfo.h"
#include "records/docinfo.h"

namespace CmdCreator {

namespace {

// Shared by row lists and document lists, so the root's name is what tells the two apart. It is
// built during static initialisation, so the list builders must not run from another file's static
// initialisers.
const QString ItemTag = QStringLiteral("item_info");

void appendRows(TreeMessage& message, const CumulStatementRows& rows)
{
    for (const auto& row : rows) {
        // A null pointer is skipped without a trace: three rows with a null in the middle give two
        // elements.
        if (!row)
            continue;
        QDomElement item = message.appendChild(message.root(), ItemTag);
        row->toXml(item);
    }
}

void appendDocuments(TreeMessage& message, const QList<DocInfo>& documents,
                     const RecordSources& sources)
{
    for (const DocInfo& document : documents) {
        QDomElement item = message.appendChild(message.root(), ItemTag);
        // The message's own document goes along so that elements made inside toXml can belong to
        // the same tree.
        document.toXml(item, message.document(), sources);
    }
}

QString rowsMessage(const QString& name, const CumulStatementRows& rows)
{
    TreeMessage message(name);
    appendRows(message, rows);
    return message.text();
}

QString rowsWithCode(const QString& name, const QString& codeName, int code,
                     const CumulStatementRows& rows)
{
    TreeMessage message(name);
    // The code does not decide whether rows are sent; they are appended whatever its value.
    message.root().setAttribute(codeName, code);
    appendRows(message, rows);
    return message.text();
}

} // namespace

QString createCumulativeStatement(const DocInfo& record, const RecordSources& sources)
{
    TreeMessage message(QStringLiteral("command::create_cumulative_statement"));
    // The record fills the root itself instead of an item_info child, as the reply concerns
    // exactly one document.
    record.toXml(message.root(), message.document(), sources);
    return message.text();
}

QString getEstimatesForConnect(const QString& dataEstimatesForConnect, const QString& csName,
                               qint64 csId)
{
    TreeMessage message(QStringLiteral("command::get_estimates_for_connect"));
    message.root().setAttribute(QStringLiteral("data_estimates_for_connect"), dataEstimatesForConnect);
    message.root().setAttribute(QStringLiteral("cs_name"), csName);
    message.root().setAttribute(QStringLiteral("cs_id"), csId);
    return message.text();
}

QString createTextRow(const CumulStatementRows& rows)
{
    return rowsMessage(QStringLiteral("command::create_text_row"), rows);
}

QString cutAndPasteRow(const CumulStatementRows& rows)
{
    return rowsMessage(QStringLiteral("command::cut_and_paste_row"), rows);
}

QString showChangesCumulStatement(const CumulStatementRows& rows)
{
    return rowsMessage(QStringLiteral("command::show_changes_cumul_statement"), rows);
}

QString removeEstimatesCumulStatement(const CumulStatementRows& rows, int resultRemoveCode)
{
    // This reply names its code result_remove_code, while the two connection replies use
    // result_code; that is why rowsWithCode takes the attribute name as an argument.
    return rowsWithCode(QStringLiteral("command::remove_estimates_cumul_statement"),
                        QStringLiteral("result_remove_code"), resultRemoveCode, rows);
}

QString createConnection(const CumulStatementRows& rows, int resultCode)
{
    return rowsWithCode(QStringLiteral("command::create_connection"),
                        QStringLiteral("result_code"), resultCode, rows);
}

QString breakConnection(const CumulStatementRows& rows, int resultCode)
{
    return rowsWithCode(QStringLiteral("command::break_connection"),
                        QStringLiteral("result_code"), resultCode, rows);
}

QString updateCumulStatement(const CumulStatementRows& rows, qint64 version, bool isNewVersion,
                             bool isShowChanges)
{
    TreeMessage message(QStringLiteral("command::update_cumul_statement"));
    message.root().setAttribute(QStringLiteral("version"), version);
    message.root().setAttribute(QStringLiteral("is_new_version"), flag(isNewVersion));
    message.root().setAttribute(QStringLiteral("is_show_changes"), flag(isShowChanges));
    // With no rows the reply is just the root with the three attributes above.
    appendRows(message, rows);
    return message.text();
}

QString getFolderCumulStatement(const QList<DocInfo>& documents, qint64 folderId,
                                const RecordSources& sources)
{
    TreeMessage message(QStringLiteral("command::get_folder_cumul_statement"));
    // The folder's id goes out as parent_id, also when the list of documents is empty.
    message.root().setAttribute(QStringLiteral("parent_id"), folderId);
    appendDocuments(message, documents, sources);
    return message.text();
}

QString getEstimatesCumulStatement(const QList<DocInfo>& documents, const RecordSources& sources)
{
    TreeMessage message(QStringLiteral("command::get_estimates_cumul_statement"));
    appendDocuments(message, documents, sources);
    return message.text();
}

} // namespace CmdCreator
