/*
 * Deletes the uploaded file when its holder goes out of scope, unless kept; failures are only
 * logged.
 */
#include "Commands/UploadCommands/uploadedfile.h"

#include "logging.h"

#include <QFile>

UploadedFile::UploadedFile(const QString& path)
    : m_path(path)
{
}

UploadedFile::~UploadedFile()
{
    if (m_kept || m_path.isEmpty() || !QFile::exists(m_path))
        return;
    if (!QFile::remove(m_path))
        LOG_ERR << FS_ERR << "cannot remove " << m_path;
}
