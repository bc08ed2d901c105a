#include "Commands/EstimateCommands/createfilecommand.h"

#include "Commands/UploadCommands/uploadedfile.h"
#include "logging.h"
#include "pacedoutput.h"
#include "requestlog.h"
#include "zimpath.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The server's temporary folder is emptied at every start: a file the client
// named is put in the storage folder instead, where the file channel's own
// uploads of that kind would lie.
QString targetFolderOf(const QString& upload)
{
    const QString folder = QFileInfo(upload).absolutePath();
    const QString temp = QFileInfo(zimPath::getPath(zimPath::StorageTempDir)).absoluteFilePath();
    if (QDir::cleanPath(folder) == QDir::cleanPath(temp))
        return QFileInfo(zimPath::getPath(zimPath::StorageDir)).absoluteFilePath();
    return folder;
}

// Version files share the storage folder: a name of their form would replace
// a document's content without any right on it.
bool isVersionFileName(const QString& name)
{
    static const QRegularExpression form(QStringLiteral("^\\d+_\\d+\\.ver$"),
                                         QRegularExpression::CaseInsensitiveOption);
    return form.match(name).hasMatch();
}

} // namespace

CreateFileCommmand::CreateFileCommmand(const QDomElement& request, const QString& filePath)
    : m_request(request.cloneNode(true).toElement())
    , m_filePath(filePath)
{
}

CreateFileCommmand::~CreateFileCommmand() = default;

bool CreateFileCommmand::isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

void CreateFileCommmand::execute()
{
    const int code = place();
    QDomDocument reply;
    QDomElement root = reply.createElement(QStringLiteral("command::create_file"));
    root.setAttribute(QStringLiteral("result_code"), code);
    reply.appendChild(root);
    emit signalSendCmd(socket, reply.toString(1));
}

// The folder is the one the file channel chose for the upload, never one
// the request names: the client's name is reduced to one file name in it.
int CreateFileCommmand::place()
{
    UploadedFile upload(m_filePath);
    m_targetFolder = targetFolderOf(m_filePath);
    const QString name = m_request.attribute(QStringLiteral("name"));
    if (!isPlainFileName(name) || isVersionFileName(name)) {
        // Sent again and again, it is written once a second.
        const PacedOutput::Scope paced(PacedOutput::ofUser(context().user.id));
        LOG_ERR << "create_file refused: no plain file name:" << Utils::requestTextForLog(name);
        return NotPlaced;
    }
    const QString target = QDir(m_targetFolder).filePath(name);
    const QFileInfo existing(target);
    if (existing.exists() || existing.isSymLink()) {
        const bool removed = existing.isDir() && !existing.isSymLink() ? QDir(m_targetFolder).rmdir(name)
                                                                       : QFile::remove(target);
        if (!removed) {
            LOG_ERR << FS_ERR << "create_file: cannot remove" << target;
            return NotPlaced;
        }
    }
    if (!QFile::exists(m_filePath))
        return UploadMissing;
    if (!QFile::rename(m_filePath, target)) {
        LOG_ERR << FS_ERR << "create_file: cannot rename" << m_filePath << "to" << target;
        return NotPlaced;
    }
    upload.keep();
    return Placed;
}

QString CreateFileCommmandFactory::name()
{
    return QStringLiteral("command::create_file");
}

Command* CreateFileCommmandFactory::create(const QDomElement& request, const QString& filePath)
{
    return new CreateFileCommmand(request, filePath);
}

SessionSource CreateFileCommmandFactory::sessionSource() const
{
    return SessionSource::Connection;
}
