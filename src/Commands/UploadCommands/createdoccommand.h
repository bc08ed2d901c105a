#pragma once

#include "Commands/command.h"
#include "Commands/ifilecommandsfactory.h"
#include "records/docinfo.h"

class TreeHold;

class UploadWrite;

// "command::create_doc", at the end of an upload: a new document under
// parent_id with its first version made of the uploaded file (kinds 0 and 24
// get none, and the file is dropped), its acts (kind 2, which also sums the
// parent's indicators and acts again), its plan or building row, attribute
// values and, for a file of an approver's entry (kind 29), its
// doc_agreements row. Everything is stored as one transaction before the
// answer; a failure answers code 4 and leaves no document.
//
// The parent must give the user the write bit; a file of an approver's
// entry needs instead an entry empl_id of the sheet of parent_id, checked
// before anything is created.
class CreateDocCommmand : public Command
{
    Q_OBJECT

public:
    explicit CreateDocCommmand(const ExpandedDocInfo& record);

    void execute() override;

protected:
    QString logName() const override;

private:
    // hold keeps the parent from a deletion until the write is stored.
    bool mayCreate(TreeHold& hold);
    void addStatementRow(UploadWrite& write);
    void answer(qint64 docAgreeId);

    ExpandedDocInfo m_record;
};

class CreateDocCmdFactory : public IFileCommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request, const QString& filePath) override;
    SessionSource sessionSource() const override;
};
