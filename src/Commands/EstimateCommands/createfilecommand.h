#pragma once

#include "Commands/command.h"
#include "Commands/ifilecommandsfactory.h"

#include <QDomElement>
#include <QString>

// "command::create_file": gives an uploaded file the name the client asks
// for, in the folder where the file channel stored it (the export-data
// folder for kind 36 while it exists), or in "./storage/" when the upload
// lies in the server's temporary folder. It creates no document, and answers
// "result_code": 0 the file has that name now, 1 it has not (something of
// that name could not be removed, the name is no plain file name or has a
// version file's form, or the rename failed; the upload is removed), 2 the
// upload was gone.
class CreateFileCommmand : public Command
{
    Q_OBJECT

public:
    enum ResultCode { Placed = 0, NotPlaced = 1, UploadMissing = 2 };

    CreateFileCommmand(const QDomElement& request, const QString& filePath);
    ~CreateFileCommmand() override;

    void execute() override;

    // Whether name is one file name that stays in its folder: no separator,
    // not "." or "..", not empty.
    static bool isPlainFileName(const QString& name);

private:
    int place();

    const QDomElement m_request;
    const QString m_filePath;
    QString m_targetFolder;
};

class CreateFileCommmandFactory : public IFileCommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request, const QString& filePath) override;
    SessionSource sessionSource() const override;
};
