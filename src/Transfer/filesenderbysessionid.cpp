#include "filesenderbysessionid.h"

#include "DocMgr/docmgr.h"
#include "Transfer/fileframe.h"
#include "logging.h"
#include "pacedoutput.h"
#include "sessions/sessionregistry.h"
#include "zimpath.h"

#include <QFileInfo>

namespace {

const char* const kConclusionTemplate = "conclusion.doc";

// getVersionFile applies the conclusion rights only to a document that is a
// conclusion, so asking for them always lets the server, not the client's
// flag, choose.
const bool kRightsChosenByServer = true;

} // namespace

FileSenderBySessionId::FileSenderBySessionId(QIODevice* socket, QObject* parent)
    : FileSender(socket, parent)
{
}

void FileSenderBySessionId::execute(QDataStream& opening)
{
    QString session;
    QString password;
    if (readRequest(opening, session, password))
        startDownload(documentId, version, password, session);
}

void FileSenderBySessionId::handleFrame(FileFrame::Reader& frame)
{
    if (frame.type() == NextChunk) {
        sendNextChunk();
        return;
    }
    if (frame.type() != requestType)
        return;
    QString session;
    QString password;
    if (readRequest(frame.payload(), session, password))
        startDownload(documentId, version, password, session);
}

bool FileSenderBySessionId::readRequest(QDataStream& stream, QString& session, QString& password)
{
    qint8 requested = 0;
    stream >> documentId >> version;
    const bool texts = readText(stream, session) && readText(stream, password);
    stream >> requested;
    if (!texts || !readText(stream, extraText)) {
        closeConnection("malformed download request");
        return false;
    }
    // Flag 1 keeps a download out of the history and the journal; only the
    // update senders set it, on this side. A client's own flag 1 would let a
    // reader take a document without a trace.
    flags = qint8(requested & ~FlagNoRecord);
    return true;
}

void FileSenderBySessionId::startDownload(qint64 docId, qint32 requestedVersion, const QString& password,
                                          const QString& session)
{
    // A new request ends the download under way, refused or not: the
    // request has already replaced the document, version and flags that
    // the end of that download would be recorded with.
    closeFile();
    const SessionUserInfo user = SessionRegistry::instance()->getSession(session);
    if (user.id == 0) {
        sendStatus(FileFrame::AnswerAccessDenied);
        LOG_ERR << "session not found!";
        return;
    }
    if (!provenFor(user.id)) {
        sendStatus(FileFrame::AnswerAccessDenied);
        return;
    }
    // The download is recorded for the session that asked for it.
    if (openDocumentFile(docId, requestedVersion, password, user))
        sessionId = session;
}

bool FileSenderBySessionId::openDocumentFile(qint64 docId, qint32 requestedVersion, const QString& password,
                                             const SessionUserInfo& user)
{
    const QString path = choosePath(docId, requestedVersion, password, user);
    if (path.isEmpty())
        return false;
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG_ERR << FS_ERR << "cannot open " << path;
        sendStatus(FileFrame::AnswerNotFound);
        return false;
    }
    documentId = docId;
    version = requestedVersion;
    userId = user.id;
    filePath = path;
    announceFile();
    return true;
}

QString FileSenderBySessionId::choosePath(qint64 docId, qint32& requestedVersion, const QString& password,
                                          const SessionUserInfo& user)
{
    if (flags & FlagConclusionTemplate)
        return zimPath::getPath(zimPath::TemplatesDir) + QLatin1String(kConclusionTemplate);

    // A stored file asked for by name is the same document's bytes: it keeps
    // the document's password like any other download of them.
    if (flags & FlagStoredFile) {
        const int access = DocMgr::checkReadAccess(docId, user, password, kRightsChosenByServer);
        if (access != DocMgr::VersionFileFound) {
            answerRefusal(access, docId, requestedVersion, user);
            return QString();
        }
        const QString path = DocMgr::versionFilePath(docId, requestedVersion);
        if (!QFileInfo::exists(path)) {
            sendStatus(FileFrame::AnswerNotFound);
            return QString();
        }
        return path;
    }

    QString path;
    const int access = DocMgr::getVersionFile(docId, user, requestedVersion, password, path, kRightsChosenByServer);
    if (access == DocMgr::VersionFileFound)
        return path;
    answerRefusal(access, docId, requestedVersion, user);
    return QString();
}

// A user who asks again and again for what she may not have must not grow
// the log and the journal as fast. A refusal for her rights or the
// document's password is hers, journalled under her name: its error line is
// no error of the server, and makes no server-error row.
void FileSenderBySessionId::answerRefusal(int access, qint64 docId, qint32 requestedVersion,
                                          const SessionUserInfo& user)
{
    const PacedOutput::Scope paced(PacedOutput::ofUser(user.id));
    if (access == DocMgr::VersionFileMissing) {
        LOG_ERR << "doc not found!!" << docId;
        sendStatus(FileFrame::AnswerNotFound);
        return;
    }
    const bool wrongPassword = access == DocMgr::WrongDocPassword;
    {
        const Utils::UnjournalledScope journalledAsRefusal;
        if (wrongPassword)
            LOG_ERR << "incorrect doc password!!" << docId;
        else
            LOG_ERR << "doc access denied!!" << docId;
    }
    journalRefusedDownload(docId, requestedVersion,
                           wrongPassword ? AccessRefusal::WrongPassword : AccessRefusal::NoRights, user);
    sendStatus(wrongPassword ? FileFrame::AnswerWrongPassword : FileFrame::AnswerAccessDenied);
}
