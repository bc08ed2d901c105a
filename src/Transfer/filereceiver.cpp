#include "filereceiver.h"

#include "CmdParser/cmdparser.h"
#include "Commands/command.h"
#include "DocMgr/docmgr.h"
#include "Transfer/fileframe.h"
#include "logging.h"
#include "requestlog.h"
#include "scrambler.h"
#include "serversettings.h"
#include "sessions/sessionregistry.h"
#include "utils.h"
#include "zimpath.h"

#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QThread>

#include <memory>

FileReceiver::FileReceiver(QIODevice* socket, QObject* parent)
    : AbstractFileTransferCommand(socket, parent)
{
}

// A connection that ends any other way than by the client's disconnection
// (the idle limit, the service stop) must not leave a partial file either.
FileReceiver::~FileReceiver()
{
    if (m_state != Complete)
        removeFile();
}

QString FileReceiver::uploadDirectory(int docKind)
{
    if (docKind == kExportDataKind) {
        const QString exportDir = ServerSettings::getPathExportDataCp();
        if (!exportDir.isEmpty() && QDir(exportDir).exists())
            return exportDir + QLatin1Char('/');
    }
    return zimPath::getPath(zimPath::StorageTempDir);
}

void FileReceiver::execute(QDataStream& opening)
{
    opening >> documentId >> docKind;
    if (!readText(opening, sessionId)) {
        closeConnection("malformed upload frame");
        return;
    }
    opening >> fileSize;
    if (!readText(opening, commandText, kMaxRequestText)) {
        closeConnection("malformed upload frame");
        return;
    }
    if (fileSize < 0 || fileSize > kMaxUploadSize) {
        closeConnection("upload size out of bounds");
        return;
    }
    lastChunkSize = fileSize % kChunkSize;

    const SessionUserInfo user = SessionRegistry::instance()->getSession(sessionId);
    if (user.id == 0 || (documentId != -1 && !DocMgr::canUpload(documentId, docKind, user))) {
        refuse(user.id);
        return;
    }
    if (!openFile())
        return;
    if (fileSize == 0)
        finishUpload();
    else
        sendStatus(FileFrame::AnswerReady);
}

bool FileReceiver::openFile()
{
    descramble = docKind != kExportDataKind;
    const QString pattern = QStringLiteral("%1_%2_XXX")
                                .arg(descramble ? QStringLiteral("input") : QStringLiteral("temp"))
                                .arg(quintptr(QThread::currentThreadId()));
    filePath = Utils::getUniqueFileName(pattern, uploadDirectory(docKind));
    file.setFileName(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail("cannot open ");
        return false;
    }
    return true;
}

void FileReceiver::readData()
{
    if (m_state != Receiving) {
        // Whatever follows a refusal or a failure is dropped unread.
        const bool any = !socket->readAll().isEmpty();
        if (any && m_state == Refused)
            sendStatus(FileFrame::AnswerReady);
        return;
    }
    while (takeChunkBytes()) {
        if (!writeChunk())
            return;
        if (received >= fileSize) {
            finishUpload();
            return;
        }
        sendStatus(FileFrame::AnswerReady);
    }
}

// Chunks are cut where the client cut them, so each is unscrambled with the
// key started afresh, even when the client sends ahead of the status.
bool FileReceiver::takeChunkBytes()
{
    const qint64 chunk = fileSize - received >= kChunkSize ? kChunkSize : lastChunkSize;
    if (buffer.size() < chunk)
        buffer.append(socket->read(chunk - buffer.size()));
    return buffer.size() == chunk && chunk > 0;
}

bool FileReceiver::writeChunk()
{
    if (descramble)
        Utils::scrambleBytes(buffer, Utils::kFileKey);
    const qint64 written = file.write(buffer);
    if (written != buffer.size()) {
        LOG_ERR << "writing error";
        fail("cannot write ");
        return false;
    }
    received += written;
    buffer.clear();
    return true;
}

void FileReceiver::finishUpload()
{
    descramble = false;
    disconnect(socket, &QIODevice::readyRead, this, &AbstractFileTransferCommand::readData);
    const bool flushed = file.flush();
    file.close();
    // The file command must never see a file shorter than announced.
    if (!flushed || QFileInfo(filePath).size() != fileSize) {
        fail("short file ");
        return;
    }
    m_state = Complete;
    runFileCommand();
}

void FileReceiver::runFileCommand()
{
    std::unique_ptr<Command> command(parser()->parseFileCommand(commandText, filePath, peerAddress()));
    if (!command) {
        LOG_ERR << "upload dropped: its request builds no command";
        removeFile();
        return;
    }
    // The request was read once by the parser, which refuses unsafe XML.
    QDomDocument request;
    request.setContent(commandText, false);
    const QString requestSession = request.documentElement().attribute(QStringLiteral("session_id"));
    if (!requestSession.isEmpty() && requestSession != sessionId) {
        LOG_ERR << "upload dropped: its request names another session:"
                << Utils::requestTextForLog(requestSession);
        removeFile();
        sendStatus(FileFrame::AnswerAccessDenied);
        return;
    }
    // A command that takes its session from the connection acts under the
    // upload's session.
    Command::bindSession(socket, sessionId);
    command->socket = socket;
    connect(command.get(), &Command::signalSendCmd, this, &AbstractFileTransferCommand::sendTextData);
    command->execute();
}

void FileReceiver::refuse(qint64 userId)
{
    LOG_ERR << "access denied!!" << documentId << userId;
    m_state = Refused;
    sendStatus(FileFrame::AnswerAccessDenied);
}

void FileReceiver::fail(const char* reason)
{
    LOG_ERR << FS_ERR << reason << filePath << file.errorString();
    m_state = Failed;
    buffer.clear();
    removeFile();
    sendStatus(FileFrame::AnswerNotFound);
}

void FileReceiver::removeFile()
{
    file.close();
    if (!filePath.isEmpty() && QFile::exists(filePath) && !QFile::remove(filePath))
        LOG_ERR << FS_ERR << "cannot remove " << filePath;
    filePath.clear();
}

void FileReceiver::slotDisconnected()
{
    if (m_state != Complete)
        removeFile();
    emit transferFinished();
}
