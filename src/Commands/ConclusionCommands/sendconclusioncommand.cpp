/*
 * Mails a conclusion in two stages: a cheap check that a letter can go at all, then the building
 * of the letter from copied files, which the mail thread sends and removes. With an upload,
 * execute() builds the letter before it answers; without one the building goes to the global pool,
 * and a failure there no longer changes the answer. The upload belongs to the command until
 * sendConclusionLetter() takes it and removes it on each way out. Both factories answer to the
 * same command name and share one reader, differing in whether a file path comes along.
 */
#include "Commands/ConclusionCommands/sendconclusioncommand.h"

#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "CmdCreator/checkingreplies.h"
#include "CmdCreator/cmdcreator.h"
#include "Commands/ConclusionCommands/conclusionanswers.h"
#include "Commands/ConclusionCommands/conclusionrequest.h"
#include "DocMgr/docmgr.h"
#include "Notifications/Letters/mailletters.h"
#include "Notifications/mailthread.h"
#include "serversettings.h"
#include "smtp/mail.h"
#include "utils.h"
#include "zimpath.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtConcurrent>

namespace {

const QString kApprovalSheetName = QStringLiteral("Лист согласования.doc");
// Both the early check and the building of the letter look for the stored file under this version,
// so they judge the same path.
const int kConclusionVersion = 1;
// 1 << 20 is 1,048,576 bytes: files are copied in pieces of 1 MiB, so a large one is not held in
// memory whole.
const qint64 kCopyChunk = 1 << 20;

// The copies wait for the mail thread in a folder only the server reads,
// below its own temporary folder.
QString letterFolder()
{
    const QString dir = QDir(zimPath::getPath(zimPath::StorageTempDir)).absoluteFilePath(QStringLiteral("letters"));
    QDir().mkpath(dir);
    // Set again on each call, so a folder that already existed is narrowed too. The owner's
    // execute bit is what lets a Unix process open files inside the folder.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir + QLatin1Char('/');
}

// The extension enters a file name only as a plain one: letters and digits.
QString safeExtension(const QString& extension)
{
    // With Unicode properties \w takes letters of other alphabets too, and also the underscore,
    // which the next condition turns away. "docx" passes; "tar.gz" or "a/b" gives an empty
    // extension, so no separator can get into the path.
    static const QRegularExpression plain(QStringLiteral("^[\\w]{1,10}$"), QRegularExpression::UseUnicodePropertiesOption);
    if (!plain.match(extension).hasMatch() || extension.contains(QLatin1Char('_')))
        return QString();
    return extension;
}

bool isWord(const QString& extension)
{
    const QString lower = extension.toLower();
    return lower == QLatin1String("doc") || lower == QLatin1String("docx");
}

// The name the conclusion's file carries in the letter.
QString shownName(const ConclusionInfo& conclusion)
{
    if (conclusion.extension.isEmpty())
        return conclusion.name;
    const QString suffix = QLatin1Char('.') + conclusion.extension;
    // "report" with extension "pdf" becomes "report.pdf", while "report.pdf" stays as it is.
    return conclusion.name.endsWith(suffix) ? conclusion.name : conclusion.name + suffix;
}

// A copy of source in the letters' folder; empty on failure (nothing left
// behind). Stored versions and uploads are kept as the documents themselves
// (the file channel unscrambles what it receives), so the copy is plain: a
// scrambled one would mail unreadable bytes.
QString letterCopy(const QString& source, const QString& pattern)
{
    const QString target = Utils::getUniqueFileName(pattern, letterFolder());
    if (target.isEmpty())
        return QString();
    // Written into the reserved (empty) file, so no other caller can take
    // its name meanwhile.
    QFile in(source);
    QFile out(target);
    bool copied = in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    while (copied && !in.atEnd()) {
        const QByteArray chunk = in.read(kCopyChunk);
        // An empty chunk before the end means a failed read, a short count a failed write; both
        // end the loop as a failure. An empty source skips the loop and gives an empty copy.
        copied = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    // Buffered bytes reach the file here, so a write error that shows up late still counts as a
    // failed copy.
    copied = copied && out.flush();
    out.close();
    if (!copied) {
        QFile::remove(target);
        return QString();
    }
    return target;
}

QStringList realAddresses(const QStringList& addresses)
{
    QStringList real;
    for (const QString& address : addresses) {
        if (!address.trimmed().isEmpty())
            real << address.trimmed();
    }
    return real;
}

// Whether a letter about the conclusion can go at all.
bool letterCanGo(qint64 id, const QStringList& addresses, const QString& uploadPath)
{
    ConclusionInfo conclusion;
    // Says only that a letter has a chance: an upload is taken as present here, and
    // sendConclusionLetter() tests again what may have changed since.
    if (!ServerSettings::isMailConfigured() || realAddresses(addresses).isEmpty()
        || !DocumentsCache::instance()->getConclusion(id, conclusion))
        return false;
    return !uploadPath.isEmpty() || QFile::exists(DocMgr::versionFilePath(id, kConclusionVersion));
}

} // namespace

bool sendConclusionLetter(qint64 id, const QStringList& addresses, const QList<ReconcilementInfo>& entries,
                          const QString& uploadPath)
{
    const auto dropUpload = [&uploadPath] {
        if (!uploadPath.isEmpty())
            QFile::remove(uploadPath);
    };
    ConclusionInfo conclusion;
    if (!ServerSettings::isMailConfigured()
        || !DocumentsCache::instance()->getConclusionWithReconcilements(id, conclusion)) {
        dropUpload();
        return false;
    }
    const QString stored = DocMgr::versionFilePath(id, kConclusionVersion);
    const QString source = uploadPath.isEmpty() ? stored : uploadPath;
    if (!QFile::exists(source)) {
        dropUpload();
        return false;
    }
    // The temporary name takes the conclusion's extension even if the upload is an approval sheet;
    // the name shown in the letter is set apart from it, in attachmentNames.
    const QString extension = safeExtension(conclusion.extension);
    const QString pattern =
        extension.isEmpty() ? QStringLiteral("tempXXX") : QStringLiteral("tempXXX.") + extension;
    const QString first = letterCopy(source, pattern);
    // Dropped before the copy is tested, so that the upload is consumed on failure as well.
    dropUpload();
    if (first.isEmpty())
        return false;

    mail letter;
    letter.recipients = realAddresses(addresses);
    letter.deleteAttachments = true;
    // attachments and attachmentNames are matched by position, so each branch below adds to both
    // or to neither. A Word conclusion gives one attachment; a PDF sent with an upload gives two,
    // the stored file and then the approval sheet.
    if (isWord(conclusion.extension)) {
        letter.attachments << first;
        letter.attachmentNames << shownName(conclusion);
    } else {
        if (QFile::exists(stored)) {
            const QString copy = letterCopy(stored, QStringLiteral("docXXX"));
            if (!copy.isEmpty()) {
                letter.attachments << copy;
                letter.attachmentNames << shownName(conclusion);
            }
        }
        if (uploadPath.isEmpty()) {
            // The stored file was the first copy's source already.
            QFile::remove(first);
        } else {
            letter.attachments << first;
            letter.attachmentNames << kApprovalSheetName;
        }
    }
    // The mail thread never learns of these copies, so they have to be removed here.
    if (letter.recipients.isEmpty() || letter.attachments.isEmpty()) {
        Utils::removeFiles(letter.attachments);
        return false;
    }
    // The letter lists the entries of the request instead of the cached ones, so they must be in
    // place before the mail is filled in.
    conclusion.reconcilements = entries;
    MailUtils::fillConclusionMail(letter, conclusion);
    MailThread::instance()->addMails({letter});
    return true;
}

SendConclusionCommand::SendConclusionCommand(qint64 id, const QStringList& addresses,
                                             const QList<ReconcilementInfo>& entries, const QString& uploadPath)
    : m_id(id)
    , m_addresses(addresses)
    , m_entries(entries)
    , m_uploadPath(uploadPath)
{
}

// An upload the command did not hand on goes with it.
SendConclusionCommand::~SendConclusionCommand()
{
    // Matters when execute() refused or never ran; after sendConclusionLetter() the file is
    // already gone and the call does nothing.
    if (!m_uploadPath.isEmpty())
        QFile::remove(m_uploadPath);
}

void SendConclusionCommand::execute()
{
    const SessionUserInfo& user = context().user;
    ConclusionInfo conclusion;
    // The right to read is that of the parent document. A conclusion missing from the cache passes
    // this test and is refused by the next one.
    if (DocumentsCache::instance()->getConclusion(m_id, conclusion) && !DocMgr::canRead(conclusion.parent_id, user)) {
        refuse(ConclusionAnswers::accessDenied(
            conclusion.parent_id, DocumentsCache::instance()->getPermission(conclusion.parent_id, user, false)));
        return;
    }
    if (!letterCanGo(m_id, m_addresses, m_uploadPath)) {
        refuse(CmdCreator::informationError(ConclusionAnswers::kStale, true));
        return;
    }
    if (!m_uploadPath.isEmpty()) {
        // Done before the reply and not on the pool, where the destructor could remove the upload
        // before it was copied.
        if (!sendConclusionLetter(m_id, m_addresses, m_entries, m_uploadPath)) {
            refuse(CmdCreator::informationError(ConclusionAnswers::kStale, true));
            return;
        }
    } else {
        // The task gets its own copies of the arguments, so it does not depend on the command's
        // lifetime. Its result is dropped.
        QtConcurrent::run(sendConclusionLetter, m_id, m_addresses, m_entries, QString());
    }
    emit signalSendCmd(socket, CmdCreator::conclusionSent(m_id));
}

namespace {

SendConclusionCommand* readSend(const QDomElement& request, const QString& filePath)
{
    return new SendConclusionCommand(request.attribute(QStringLiteral("id")).toLongLong(),
                                     ConclusionRequest::splitAddresses(request.attribute(QStringLiteral("addresses"))),
                                     ConclusionRequest::readEntries(request, QStringLiteral("reconc_info")), filePath);
}

} // namespace

QString SendConclusionCmdFactory::name()
{
    return QStringLiteral("command::send_conclusion");
}

Command* SendConclusionCmdFactory::create(const QDomElement& request)
{
    if (!ConclusionRequest::listsFit(request))
        return createRefused();
    return readSend(request, QString());
}

Command* SendConclusionCmdFactory::createRefused()
{
    return ConclusionRequest::refusedRequest(SendConclusionCommand::staticMetaObject);
}

SessionSource SendConclusionCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}

QString SendConclusionFileCmdFactory::name()
{
    return QStringLiteral("command::send_conclusion");
}

Command* SendConclusionFileCmdFactory::create(const QDomElement& request, const QString& filePath)
{
    return readSend(request, filePath);
}

// The upload's own session, bound to its connection.
SessionSource SendConclusionFileCmdFactory::sessionSource() const
{
    return SessionSource::Connection;
}
