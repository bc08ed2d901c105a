#include "filesender.h"

#include "Cache/documentscache.h"
#include "Cache/docversionscache.h"
#include "Cache/historyentry.h"
#include "DocMgr/docmgr.h"
#include "Transfer/fileframe.h"
#include "Transfer/socketwrite.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "records/conclusioninfo.h"
#include "logging.h"
#include "pacedoutput.h"
#include "scrambler.h"
#include "sessions/sessionregistry.h"

#include <QAbstractSocket>
#include <QDateTime>

FileSender::FileSender(QIODevice* socket, QObject* parent)
    : AbstractFileTransferCommand(socket, parent)
    , m_frames(FileFrame::kByteOrder)
{
}

void FileSender::readData()
{
    readFrames(m_frames, [this](FileFrame::Reader& frame) { handleFrame(frame); });
}

void FileSender::handleFrame(FileFrame::Reader& frame)
{
    switch (frame.type()) {
    case NextChunk:
        sendNextChunk();
        break;
    case UpdateRequest: {
        // Read and dropped: the update senders answer nothing to it. Its
        // flags may add bits but never clear the sender's own: a client
        // without a session must not get a download recorded against a
        // document it names.
        QString dropped;
        qint8 requested = 0;
        frame.payload() >> documentId >> version;
        for (int i = 0; i < 3; ++i)
            frame.payload() >> dropped;
        frame.payload() >> requested;
        flags |= requested;
        break;
    }
    default:
        break;
    }
}

void FileSender::sendFileHeader()
{
    FileFrame::Writer writer(FileFrame::AnswerFileHeader);
    writer.payload() << qint64(file.size());
    socket->write(writer.frame());
}

void FileSender::announceFile()
{
    sendFileHeader();
    if (file.size() > 0)
        nextPartDue();
}

void FileSender::sendNextChunk()
{
    if (!file.isOpen() || (!m_hasNextChunk && file.atEnd())) {
        // Asked again and again, it is written once a second.
        const PacedOutput::Scope paced(refusalOwner());
        if (!file.isOpen())
            LOG_ERR << "file not opened!!";
        else
            LOG_ERR << "file at end!";
        return;
    }
    if (socket->bytesToWrite() > kMaxPendingBytes) {
        closeConnection("the client reads no chunks");
        return;
    }
    if (stopIfSessionRemoved(sessionId))
        return;
    QByteArray chunk;
    if (m_hasNextChunk) {
        chunk = std::move(m_nextChunk);
        m_nextChunk = QByteArray();
        m_hasNextChunk = false;
        // The flags may have changed since it was read (an update request).
        if (m_nextChunkScrambled != !(flags & FlagPlainChunks))
            Utils::scrambleBytes(chunk, Utils::kFileKey);
    } else {
        chunk = readChunk();
    }
    if (!file.atEnd()) {
        writeChunk(chunk);
        nextPartDue();
        // One chunk per request still: the next one is only made ready
        // while this one travels and the client asks for it.
        m_nextChunk = readChunk();
        m_nextChunkScrambled = !(flags & FlagPlainChunks);
        m_hasNextChunk = true;
        return;
    }
    // Recorded before the last bytes go out: a client that has the whole
    // file finds its download in the history.
    file.close();
    if (!(flags & FlagNoRecord))
        recordDownload();
    writeChunk(chunk);
    noPartDue();
}

void FileSender::writeChunk(const QByteArray& chunk)
{
    const qint64 buffered = socket->bytesToWrite();
    SocketWrite::writeNow(socket, chunk);
    transferred(chunk.size() - (socket->bytesToWrite() - buffered));
}

QByteArray FileSender::readChunk()
{
    QByteArray chunk = file.read(kChunkSize);
    if (!(flags & FlagPlainChunks))
        Utils::scrambleBytes(chunk, Utils::kFileKey);
    return chunk;
}

void FileSender::closeFile()
{
    file.close();
    m_nextChunk = QByteArray();
    m_hasNextChunk = false;
}

void FileSender::recordDownload()
{
    DocInfo record;
    QList<qint64> chain;
    QString path;
    downloadedDocument(documentId, record, chain, path);
    // Downloads under a document whose DVK checking is on are not recorded.
    DocumentsCache* cache = DocumentsCache::instance();
    for (qint64 id : qAsConst(chain)) {
        if (cache->getDvkChecking(id).checking_on)
            return;
    }

    // A file kept under a document (kind 8) is a download of that document.
    HistoryEntry history;
    history.user_id = userId;
    history.date = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    if (record.type == DocInfo::BareFolder) {
        history.type = HistoryEntry::AttachmentDownload;
        history.params = QStringList{record.name};
        DocMgr::addHistory(record.parent_id, history, nullptr, {});
    } else {
        history.type = HistoryEntry::VersionDownload;
        history.params = QStringList{QString::number(version)};
        DocMgr::addHistory(documentId, history, nullptr, {});
    }

    AccessHistoryRecord entry;
    entry.action = -1;
    entry.full_name = path;
    entry.params = QStringList{QString::number(record.type), QString::number(version)};
    entry.tag = QStringLiteral("");
    entry.add_info = AccessMonitoringMgr::makeDocParams(record.id, record.type,
                                                        record.type == DocInfo::Document ? extraText : QString());
    const SessionUserInfo session = SessionRegistry::instance()->getSession(sessionId);
    AccessMonitoringMgr::logEvent(record.type == DocInfo::Document ? AccessEventType::SaveToFile : AccessEventType::ViewDoc,
                                  entry, session);
}

// Whatever was asked for, refused even under a folder whose downloads are
// not recorded: nothing was read, and who tried is what the row is for.
void FileSender::journalRefusedDownload(qint64 docId, qint32 requestedVersion, AccessRefusal why,
                                        const SessionUserInfo& user) const
{
    DocInfo record;
    QList<qint64> chain;
    QString path;
    downloadedDocument(docId, record, chain, path);
    const qint32 shownVersion =
        requestedVersion > 0 ? requestedVersion : DocVersionsCache::instance()->getLastVersionNumber(docId);
    AccessHistoryRecord entry;
    entry.full_name = path;
    entry.params = QStringList{QString::number(record.type), QString::number(shownVersion)};
    entry.add_info = AccessMonitoringMgr::makeDocParams(docId, record.type, QString());
    AccessMonitoringMgr::logRefusal(record.type == DocInfo::Document ? AccessEventType::SaveToFile
                                                                     : AccessEventType::ViewDoc,
                                    why, entry, user);
}

// A conclusion is no entry of the document tree: it is taken from the
// conclusions, placed under the document it concludes.
void FileSender::downloadedDocument(qint64 docId, DocInfo& record, QList<qint64>& chain, QString& path)
{
    DocumentsCache* cache = DocumentsCache::instance();
    ConclusionInfo conclusion;
    if (cache->getConclusion(docId, conclusion)) {
        record.id = conclusion.id;
        record.parent_id = conclusion.parent_id;
        record.type = DocInfo::Conclusion;
        record.name = conclusion.name;
        chain = QList<qint64>{conclusion.id, conclusion.parent_id} + cache->getAncestors(conclusion.parent_id);
        cache->getPath(conclusion.parent_id, path, true);
        path += conclusion.name;
        return;
    }
    cache->getDocument(docId, record);
    chain = QList<qint64>{docId} + cache->getAncestors(docId);
    path = record.path;
    cache->getPath(record.id, path, false);
}

void FileSender::slotDisconnected()
{
    disconnect(socket, nullptr, this, nullptr);
    emit transferFinished();
}
