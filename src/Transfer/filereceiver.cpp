#include "filereceiver.h"

#include "Cache/documentscache.h"
#include "CmdParser/cmdparser.h"
#include "Commands/command.h"
#include "Commands/commandframe.h"
#include "DocMgr/docmgr.h"
#include "Transfer/fileframe.h"
#include "Transfer/uploadwriter.h"
#include "Transfer/socketread.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "exportfolder.h"
#include "logging.h"
#include "pacedoutput.h"
#include "requestlog.h"
#include "scrambler.h"
#include "serversettings.h"
#include "sessions/sessionregistry.h"
#include "utils.h"
#include "zimpath.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

#include <memory>
#include <optional>

#include <fcntl.h>

namespace {

// What is handed to the writer at a time while a chunk comes in.
const qint64 kPieceSize = 256 * 1024;

} // namespace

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
    if (docKind == DocInfo::ExportData) {
        const QString exportDir = ExportFolder::read();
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
    if (user.id == 0 || !provenFor(user.id)) {
        refuse(user.id);
        return;
    }
    if (documentId != -1 && !DocMgr::canUpload(documentId, docKind, user)) {
        refuseWriting(user);
        return;
    }
    if (!takeSlot(user.id))
        return;
    if (!openFile())
        return;
    if (fileSize == 0) {
        finishUpload();
        return;
    }
    sendStatus(FileFrame::AnswerReady);
    nextPartDue();
}

// Before any file is opened: an upload that would fill the volume, or one
// more than its session may have under way, is refused like one without
// the rights. What outsiders' work has borrowed there is its room too.
bool FileReceiver::takeSlot(qint64 userId)
{
    const QString dir = uploadDirectory(docKind);
    const qint64 available = UploadSlot::availableIn(dir);
    const qint64 room = available < 0 ? -1 : available - UploadSlot::reserveBytes() + UploadSlot::borrowedOn(dir);
    // A user who tries again and again must not grow the log and the
    // journal as fast.
    const PacedOutput::Scope paced(PacedOutput::ofUser(userId));
    switch (m_slot.take(sessionId, fileSize, room, ServerSettings::getUploadsPerSession())) {
    case UploadSlot::Taken:
        return true;
    case UploadSlot::TooManyUploads:
        LOG_ERR << "upload refused: its session has the most uploads under way" << userId;
        break;
    case UploadSlot::NoRoom:
        LOG_ERR << "upload refused: no room for" << fileSize << "bytes in" << dir << "(room" << room << ")" << userId;
        break;
    }
    m_state = Refused;
    sendStatus(FileFrame::AnswerAccessDenied);
    return false;
}

bool FileReceiver::openFile()
{
    descramble = docKind != DocInfo::ExportData;
    const QString pattern = QStringLiteral("%1_%2_XXX")
                                .arg(descramble ? QStringLiteral("input") : QStringLiteral("temp"))
                                .arg(quintptr(QThread::currentThreadId()));
    filePath = Utils::getUniqueFileName(pattern, uploadDirectory(docKind));
    file.setFileName(filePath);
    // The name was claimed by making the file, empty. Truncating it once
    // more would mark it, on ext4, as a file rewritten in place, which the
    // file system writes out whole when it is closed: tens of milliseconds
    // on the connection's thread before the upload is answered.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        fail("cannot open ");
        return false;
    }
    if (fileSize > 0) {
        // The blocks are taken at once rather than piece by piece as the
        // writes come, which makes each write cheaper; the size stays what is
        // written, and a file system without it takes the writes as before.
        // Once taken they are the volume's used space, no longer bytes still
        // to come: counted as both, they would keep another upload out that
        // fits beside this one.
        if (::fallocate(file.handle(), FALLOC_FL_KEEP_SIZE, 0, fileSize) == 0)
            m_slot.wrote(fileSize);
        writer = std::make_unique<UploadWriter>(file, kPieceSize);
    }
    return true;
}

void FileReceiver::readData()
{
    if (m_state != Receiving) {
        // Whatever follows a refusal or a failure is dropped unread.
        const qint64 dropped = socket->readAll().size();
        moved(dropped);
        const bool any = dropped > 0;
        if (any && m_state == Refused)
            sendStatus(FileFrame::AnswerReady);
        return;
    }
    // Straight from the network only for the chunk under way: chunks a
    // client sends ahead of the statuses are taken one per round of the
    // event loop, as the socket's buffer hands them over.
    bool fromNetwork = true;
    while (takeChunkBytes(fromNetwork)) {
        fromNetwork = false;
        if (!writeChunk())
            return;
        if (received >= fileSize) {
            finishUpload();
            return;
        }
        if (stopIfSessionRemoved(sessionId))
            return;
        sendStatus(FileFrame::AnswerReady);
        nextPartDue();
    }
}

// Chunks are cut where the client cut them, so each is unscrambled with the
// key started afresh, even when the client sends ahead of the status. Each
// full piece goes to the writer as it is unscrambled, and the next piece is
// taken while it is written: once the chunk's last byte has come, only the
// pieces still with the writer are left to write before the status goes
// out. Pieces never reach across chunks. Bytes that come while the pieces
// are written are read straight from the network (fromNetwork), a copy
// fewer than through the socket's buffer.
bool FileReceiver::takeChunkBytes(bool fromNetwork)
{
    const qint64 chunk = fileSize - received >= kChunkSize ? kChunkSize : lastChunkSize;
    while (chunkTaken < chunk) {
        char* const piece = writer->piece() + pieceFilled;
        const qint64 wanted = qMin(kPieceSize - pieceFilled, chunk - chunkTaken);
        const qint64 taken = fromNetwork ? SocketRead::readNow(socket, piece, wanted) : socket->read(piece, wanted);
        if (taken <= 0)
            break;
        if (chunkTaken == 0)
            noPartDue();
        transferred(taken);
        if (descramble)
            Utils::scrambleBytes(piece, taken, Utils::kFileKey, chunkTaken);
        chunkTaken += taken;
        pieceFilled += taken;
        if (pieceFilled == kPieceSize || chunkTaken == chunk) {
            writer->hand(pieceFilled);
            pieceFilled = 0;
        }
    }
    return chunkTaken == chunk && chunk > 0;
}

// A chunk is answered as soon as it is whole and handed to the writer, so
// its last pieces are written while the status travels and the next chunk
// comes; status 3 asks only for the next chunk. A write that failed is
// answered in the place of the first status after it is known (its own
// chunk's or the next one's), and the last chunk is answered only once
// every piece is written: an upload with a failed write never reaches its
// file command. After a failure the chunk is still taken whole, so the
// failure goes out where a status would have.
bool FileReceiver::writeChunk()
{
    const qint64 taken = chunkTaken;
    chunkTaken = 0;
    received += taken;
    m_slot.wrote(taken);
    const bool written = received >= fileSize ? writer->wait() : !writer->failed();
    if (!written) {
        LOG_ERR << "writing error";
        fail("cannot write ");
    }
    return written;
}

void FileReceiver::finishUpload()
{
    // The upload's change runs to its end and is answered: its connection
    // is not taken for a newcomer meanwhile.
    setBusy(true);
    const auto changed = qScopeGuard([this] { setBusy(false); });
    descramble = false;
    m_slot.release();
    disconnect(socket, &QIODevice::readyRead, this, &AbstractFileTransferCommand::readData);
    writer.reset();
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
    // The request's refusals are paced per user, as the upload's own are;
    // the command it builds does its user's own work, which is not.
    std::optional<PacedOutput::Scope> paced(std::in_place, refusalOwner());
    CommandFrame::Session session;
    std::unique_ptr<Command> command(parser()->parseFileCommand(commandText, filePath, peerAddress(), &session));
    if (!command) {
        LOG_ERR << "upload dropped: its request builds no command";
        removeFile();
        return;
    }
    if (!session.requestSessionId.isEmpty() && session.requestSessionId != sessionId) {
        LOG_ERR << "upload dropped: its request names another session:"
                << Utils::requestTextForLog(session.requestSessionId);
        removeFile();
        sendStatus(FileFrame::AnswerAccessDenied);
        return;
    }
    paced.reset();
    // A command that takes its session from the connection acts under the
    // upload's session.
    Command::bindSession(socket, sessionId);
    connect(command.get(), &Command::signalSendCmd, this, &AbstractFileTransferCommand::sendTextData);
    connect(command.get(), &Command::signalSendCp1251, this, &AbstractFileTransferCommand::sendTextBytes);
    // The session may have ended while the file came; the command that
    // would have taken the file then never runs.
    if (!CommandFrame::run(*command, session, socket, peerAddress(), replyRoom()))
        removeFile();
}

// A user's refusals are paced per user; without a session the
// connection's address paces them already.
void FileReceiver::refuse(qint64 userId)
{
    std::optional<PacedOutput::Scope> paced;
    if (userId != 0)
        paced.emplace(PacedOutput::ofUser(userId));
    LOG_ERR << "access denied!!" << documentId << userId;
    m_state = Refused;
    sendStatus(FileFrame::AnswerAccessDenied);
}

// A message file's number names no document: its row names the document
// whose message lists it, where the journal's object filter looks, and the
// file in its params (kind and number, as a version view's row keeps them).
void FileReceiver::refuseWriting(const SessionUserInfo& user)
{
    AccessHistoryRecord entry;
    qint64 docId = documentId;
    int kind = docKind;
    if (docKind == DocInfo::MessageFile) {
        docId = DocMgr::messageFileDocument(documentId);
        entry.params = QStringList{QString::number(docKind), QString::number(documentId)};
    }
    DocInfo record;
    DocumentsCache* cache = DocumentsCache::instance();
    if (cache->getDocument(docId, record)) {
        if (docKind == DocInfo::MessageFile)
            kind = record.type;
        entry.full_name = record.path;
        cache->getPath(docId, entry.full_name, false);
    }
    entry.add_info = AccessMonitoringMgr::makeDocParams(docId, kind, QString());
    AccessMonitoringMgr::logRefusal(AccessEventType::CreateVer, AccessRefusal::NoRights, entry, user);
    // The row above says it: the line is no error of the server.
    const Utils::UnjournalledScope journalledAsRefusal;
    refuse(user.id);
}

void FileReceiver::fail(const char* reason)
{
    LOG_ERR << FS_ERR << reason << filePath << file.errorString();
    m_state = Failed;
    m_slot.release();
    chunkTaken = 0;
    pieceFilled = 0;
    removeFile();
    sendStatus(FileFrame::AnswerNotFound);
}

void FileReceiver::removeFile()
{
    writer.reset();
    file.close();
    if (!filePath.isEmpty() && QFile::exists(filePath) && !QFile::remove(filePath))
        LOG_ERR << FS_ERR << "cannot remove " << filePath;
    filePath.clear();
}

void FileReceiver::slotDisconnected()
{
    m_slot.release();
    if (m_state != Complete)
        removeFile();
    emit transferFinished();
}
