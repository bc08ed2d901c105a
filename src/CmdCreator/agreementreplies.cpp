/*
 * Turns approval rows, attachments and templates into the text of the commands' success answers.
 * Each function names a message after its command, puts the values on the root element and returns
 * the text; only the template list adds child elements. Nothing is looked up, checked or stored
 * here, so callers must pass records that already hold the values the client is to see.
 */
#include "CmdCreator/agreementreplies.h"

#include "CmdCreator/cmdcreator.h"
#include "agreements/agreementfileinfo.h"
#include "agreements/agreementtemplateinfo.h"
#include "records/agreementinfo.h"
#include "records/docinfo.h"

namespace CmdCreator {

namespace {

// Used for the template lists joined in this file: "1" and "2" become "1;2", and an empty list
// gives an empty attribute. Lists that arrive as one string keep the separator their caller chose.
const QLatin1Char ListSeparator(';');

// Shared by the answer for a new folder and by each entry of a folder listing, so both describe an
// entry with the same attributes. A change here alters both messages.
void setTemplateAttributes(QDomElement& element, const AgreementTemplateInfo& record)
{
    element.setAttribute(QStringLiteral("id"), record.id);
    element.setAttribute(QStringLiteral("curFolderId"), record.curFolderId);
    element.setAttribute(QStringLiteral("parentFolderId"), record.parentFolderId);
    element.setAttribute(QStringLiteral("ownerId"), record.ownerId);
    element.setAttribute(QStringLiteral("typeOwner"), int(record.typeOwner));
    element.setAttribute(QStringLiteral("type"), int(record.type));
    element.setAttribute(QStringLiteral("name"), record.name);
}

// The pair that identifies an approval row in the answers to a changed comment, result or
// signature field. It writes on the element passed in, so callers add their own attributes to the
// same root.
void setRowIds(QDomElement& element, const AgreementInfo& record)
{
    element.setAttribute(QStringLiteral("id"), record.id);
    element.setAttribute(QStringLiteral("parentId"), record.parent_id);
}

} // namespace

// Copies the record as it stands. The id and the starting result are not set here, so the record
// must already carry the id the database gave the row. The mixed attribute names (parentId beside
// user_id) are part of the message format.
QString createAgreement(const AgreeDocInfo& record)
{
    TreeMessage message(QStringLiteral("command::create_agreement"));
    QDomElement& root = message.root();
    root.setAttribute(QStringLiteral("id"), record.id);
    root.setAttribute(QStringLiteral("parentId"), record.parent_id);
    root.setAttribute(QStringLiteral("user_id"), record.user_id);
    root.setAttribute(QStringLiteral("name"), record.name);
    root.setAttribute(QStringLiteral("type"), int(record.type));
    root.setAttribute(QStringLiteral("resAgree"), int(record.res_agree));
    root.setAttribute(QStringLiteral("stage"), int(record.stage));
    root.setAttribute(QStringLiteral("numInStage"), int(record.num_in_stage));
    root.setAttribute(QStringLiteral("version"), int(record.version));
    root.setAttribute(QStringLiteral("comments"), record.comments);
    root.setAttribute(QStringLiteral("ecp"), record.ecp);
    return message.text();
}

// Both strings are written unchanged: stages "2,3" goes out as "2,3". ListSeparator has no part in
// this answer.
QString removeAgreements(const QString& stages, const QString& workers)
{
    TreeMessage message(QStringLiteral("command::remove_agreements"));
    message.root().setAttribute(QStringLiteral("stages"), stages);
    message.root().setAttribute(QStringLiteral("workers"), workers);
    return message.text();
}

QString updateDocCommentAgreement(const AgreementInfo& record)
{
    TreeMessage message(QStringLiteral("command::update_doc_comment_agreement"));
    setRowIds(message.root(), record);
    message.root().setAttribute(QStringLiteral("comments"), record.comments);
    return message.text();
}

// Works from the record alone, so the caller has to read the attachment before deleting its row
// and keep the copy for this answer.
QString removeDocAgreement(const AgreementFileInfo& record)
{
    TreeMessage message(QStringLiteral("command::remove_doc_agreement"));
    message.root().setAttribute(QStringLiteral("id"), record.id);
    message.root().setAttribute(QStringLiteral("parentDocId"), record.parent_doc_id);
    message.root().setAttribute(QStringLiteral("employeeId"), record.employee_id);
    return message.text();
}

// The record describes only the approver's row, so the stage's id and result come as separate
// arguments. The caller must work out the stage's result after storing the row's new one; nothing
// is derived here.
QString changeResultAgreeAgreement(const AgreementInfo& record, qint64 stageId, int stageResult)
{
    TreeMessage message(QStringLiteral("command::change_result_agree_agreement"));
    QDomElement& root = message.root();
    setRowIds(root, record);
    root.setAttribute(QStringLiteral("resAgree"), int(record.res_agree));
    root.setAttribute(QStringLiteral("stageId"), stageId);
    root.setAttribute(QStringLiteral("stageAgree"), stageResult);
    return message.text();
}

QString updateEcpAgreement(const AgreementInfo& record, bool nextStage)
{
    TreeMessage message(QStringLiteral("command::update_ecp_agreement"));
    QDomElement& root = message.root();
    setRowIds(root, record);
    root.setAttribute(QStringLiteral("ecp"), record.ecp);
    root.setAttribute(QStringLiteral("type"), int(record.type));
    // The attribute is called date, but it carries the row's date_result.
    root.setAttribute(QStringLiteral("date"), record.date_result);
    root.setAttribute(QStringLiteral("stage"), int(record.stage));
    // A bare bool would select the int overload of setAttribute, so flag() decides how the value
    // is written.
    root.setAttribute(QStringLiteral("nextStage"), flag(nextStage));
    root.setAttribute(QStringLiteral("userIdSetEcp"), record.user_id_set_ecp);
    return message.text();
}

// The lists run in parallel: position i in each describes the same template row, so they must have
// equal length and order. Types 1 and 2 with users 5 and 9 give "1;2" and "5;9", which pairs type
// 1 with user 5.
QString getTemplateAgreement(const QStringList& types, const QStringList& names,
                             const QStringList& userIds)
{
    TreeMessage message(QStringLiteral("command::get_template_agreement"));
    QDomElement& root = message.root();
    root.setAttribute(QStringLiteral("types"), types.join(ListSeparator));
    root.setAttribute(QStringLiteral("names"), names.join(ListSeparator));
    root.setAttribute(QStringLiteral("userIds"), userIds.join(ListSeparator));
    return message.text();
}

// The first three arguments arrive already joined and pass through as they are, while the last
// three are joined here. Those three are parallel too: the same position in ids, stages and
// numInStages describes one new approval row.
QString addTemplateAgreement(const QString& types, const QString& names, const QString& userIds,
                             const QStringList& ids, const QStringList& stages,
                             const QStringList& numInStages)
{
    TreeMessage message(QStringLiteral("command::add_template_agreement"));
    QDomElement& root = message.root();
    root.setAttribute(QStringLiteral("types"), types);
    root.setAttribute(QStringLiteral("names"), names);
    root.setAttribute(QStringLiteral("userIds"), userIds);
    root.setAttribute(QStringLiteral("ids"), ids.join(ListSeparator));
    root.setAttribute(QStringLiteral("stages"), stages.join(ListSeparator));
    root.setAttribute(QStringLiteral("numInStages"), numInStages.join(ListSeparator));
    return message.text();
}

QString removeTemplateAgreement(qint64 id)
{
    return singleAttributeMessage(QStringLiteral("command::remove_template_agreement"),
                                  QStringLiteral("id"), id);
}

QString createFolderTemplateAgreement(const AgreementTemplateInfo& record)
{
    TreeMessage message(QStringLiteral("command::create_folder_template_agreement"));
    setTemplateAttributes(message.root(), record);
    return message.text();
}

// Carries only the row's id and new version; unlike the answers built with setRowIds it has no
// parentId.
QString changeVersionStageAgreement(const AgreementInfo& record)
{
    TreeMessage message(QStringLiteral("command::change_version_stage_agreement"));
    message.root().setAttribute(QStringLiteral("id"), record.id);
    message.root().setAttribute(QStringLiteral("version"), int(record.version));
    return message.text();
}

// Both folder ids sit on the root, so an empty folder still tells the client where it is and where
// to go back to; the answer then has no child elements. Entries keep the order of the list.
QString getTemplateListAgreement(const QList<AgreementTemplateInfo>& records, qint64 curId,
                                 qint64 prevId)
{
    TreeMessage message(QStringLiteral("command::get_template_list_agreement"));
    message.root().setAttribute(QStringLiteral("curId"), curId);
    message.root().setAttribute(QStringLiteral("prevId"), prevId);
    for (const AgreementTemplateInfo& record : records) {
        QDomElement item =
            message.appendChild(message.root(), QStringLiteral("agreement_template_info"));
        // QDomElement is a handle to a shared node, so attributes set after the append still land
        // in the message.
        setTemplateAttributes(item, record);
    }
    return message.text();
}

} // namespace CmdCreator
