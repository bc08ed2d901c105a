#pragma once

#include "Transfer/abstractfiletransfercommand.h"
#include "Transfer/framereader.h"

#include "accessMonitoring/accesseventtype.h"

#include <QList>
#include <QString>

class DocInfo;
class SessionUserInfo;

namespace FileFrame {
class Reader;
}

// The base of every command that sends a file: the header with the size,
// then one chunk of at most kChunkSize bytes per request frame of the client
// (type 3), scrambled chunk by chunk with the file key unless flag 4 says
// otherwise. A finished download of a document is recorded in the access
// journal unless flag 1 says otherwise. A download whose session ended with
// its user's removal stops at the next chunk asked for.
class FileSender : public AbstractFileTransferCommand
{
    Q_OBJECT

public:
    static constexpr qint64 kChunkSize = 1048576;
    // Answers the client has asked for and not yet read; past this the
    // connection is closed, so a client that never reads holds no more.
    static constexpr qint64 kMaxPendingBytes = 16 * kChunkSize;

    // Bits of the download flags.
    enum Flag : qint8 {
        FlagNoRecord = 1,
        FlagConclusionRights = 2, // the client's wish; the server decides
        FlagConclusionTemplate = 4,
        FlagPlainChunks = FlagConclusionTemplate, // what flag 4 means to the chunks
        FlagStoredFile = 8,
    };

    // Client frames after the opening one.
    enum FollowUp : qint16 {
        NextChunk = 3,
        UpdateRequest = 6,
    };

    FileSender(QIODevice* socket, QObject* parent = nullptr);

public slots:
    // Cuts the client's bytes into frames and hands each to handleFrame.
    void readData() override;
    void slotDisconnected() override;

protected:
    // [count][2][int64 size of file].
    virtual void sendFileHeader();
    // The header of the file opened; its client then asks its chunks.
    void announceFile();
    // One follow-up frame of the client: the chunk request and the update
    // senders' type 6.
    virtual void handleFrame(FileFrame::Reader& frame);
    void sendNextChunk();
    // Closes the file of the download under way, and forgets the chunk read
    // ahead from it.
    void closeFile();
    void recordDownload();
    // A download refused for the user's rights or the document's password
    // is journalled as the download it would have been, naming the user and
    // the document, paced per user.
    void journalRefusedDownload(qint64 docId, qint32 requestedVersion, AccessRefusal why,
                                const SessionUserInfo& user) const;

    qint64 documentId = 0;
    qint64 userId = 0;
    qint32 version = 0;
    qint8 flags = 0;
    QString filePath;
    QString sessionId = QString(QChar(0x00FF));
    QString extraText;

private:
    // The next chunk of the file, scrambled unless the flags say otherwise.
    QByteArray readChunk();
    // What the network takes at once goes to it; the rest waits in the
    // socket's buffer.
    void writeChunk(const QByteArray& chunk);

    // The record of the downloaded document, the ids from it up to the top
    // and its path.
    static void downloadedDocument(qint64 docId, DocInfo& record, QList<qint64>& chain, QString& path);

    FrameReader m_frames;
    // The next chunk, read and scrambled while the client takes the one
    // before and asks for it.
    QByteArray m_nextChunk;
    bool m_hasNextChunk = false;
    bool m_nextChunkScrambled = false;
};
