#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class AgreeDocInfo;
struct AgreementFileInfo;
struct AgreementInfo;
struct AgreementTemplateInfo;

// The success answers of the approval-sheet and approval-template commands.
// Tree form; their failures are "information::storages_manage_error" (see
// warehousereplies.h).
namespace CmdCreator {

// The row just inserted; a new row's result is -2.
QString createAgreement(const AgreeDocInfo& record);
// The removed stage numbers and approver row ids, each joined with ",".
QString removeAgreements(const QString& stages, const QString& workers);
QString updateDocCommentAgreement(const AgreementInfo& record);
// The removed attachment: its id, document and approver row.
QString removeDocAgreement(const AgreementFileInfo& record);
// The approver row with its new result, and its stage row with the stage's
// result after the change.
QString changeResultAgreeAgreement(const AgreementInfo& record, qint64 stageId, int stageResult);
QString updateEcpAgreement(const AgreementInfo& record, bool nextStage);
// The rows of a template: their types, names and user ids, each joined with ";".
QString getTemplateAgreement(const QStringList& types, const QStringList& names,
                             const QStringList& userIds);
// The template's three lists as the command holds them, and the ids, stage
// numbers and positions of the approval rows made from it (joined with ";").
QString addTemplateAgreement(const QString& types, const QString& names, const QString& userIds,
                             const QStringList& ids, const QStringList& stages,
                             const QStringList& numInStages);
QString removeTemplateAgreement(qint64 id);
QString createFolderTemplateAgreement(const AgreementTemplateInfo& record);
QString changeVersionStageAgreement(const AgreementInfo& record);
// The entries of folder curId, with the folder above it (prevId).
QString getTemplateListAgreement(const QList<AgreementTemplateInfo>& records, qint64 curId,
                                 qint64 prevId);

} // namespace CmdCreator
