#pragma once

#include "Commands/command.h"
#include "Commands/ifilecommandsfactory.h"
#include "records/docinfo.h"

#include <QList>
#include <QSharedPointer>

// "command::create_smet_attachment": makes the uploaded file an attachment
// document under an estimate (or any document or folder the user may write
// to), its first version being the file. Attachments of the same name and
// extension (case counts) that the user sees there are replaced when the
// request asks so; otherwise nothing is created and the answer carries id 0
// and the path the upload had. Folders are never such namesakes; a document
// of another kind is never replaced. The upload is removed whenever it does
// not become the version file.
class CreateSmetAttachmentCommmand : public Command
{
    Q_OBJECT

public:
    CreateSmetAttachmentCommmand(const ExpandedDocInfo& record, bool replace);
    ~CreateSmetAttachmentCommmand() override;

    void execute() override;

private:
    void answerAndJournal();
    // Answers a refusal and lets the upload go.
    void refuseUpload(const QString& reply);
    QList<DocInfo> namesakes() const;
    // Deletes the namesakes; false when the request was refused.
    bool replace(const QList<DocInfo>& found);
    bool create();

    ExpandedDocInfo m_record;
    const bool m_replace;
};

class CreateSmetAttachmentFactory : public IFileCommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request, const QString& filePath) override;
    SessionSource sessionSource() const override;
};
