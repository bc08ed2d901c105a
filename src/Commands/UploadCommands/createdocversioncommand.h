#pragma once

#include "Commands/command.h"
#include "Commands/ifilecommandsfactory.h"
#include "records/docinfo.h"

class TreeHold;

// "command::create_doc_version", at the end of an upload: the uploaded file
// becomes the next version of document "id" (numbered after the highest
// one), whose kind, extension, sum, rows and indicators it sets; a version
// of kind 2 replaces the document's acts and sums its parent's again. Stored
// as one transaction before the answer "command::version_added".
//
// The document's write bit is asked here, whatever document the upload was
// opened on: the file channel's check covers only that one.
class CreateDocVersionCommand : public Command
{
    Q_OBJECT

public:
    explicit CreateDocVersionCommand(const ExpandedDocInfo& record);

    void execute() override;

protected:
    QString logName() const override;

private:
    // hold keeps the document from a deletion until the version is stored.
    bool mayAddVersion(DocInfo& document, TreeHold& hold);
    void answer();

    ExpandedDocInfo m_record;
};

class CreateDocVersionCmdFactory : public IFileCommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request, const QString& filePath) override;
    SessionSource sessionSource() const override;
};
