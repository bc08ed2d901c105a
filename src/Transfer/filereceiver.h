#pragma once

#include "Transfer/abstractfiletransfercommand.h"
#include "Transfer/uploadslot.h"

#include <QString>

#include <memory>

class SessionUserInfo;
class UploadWriter;

// An upload (opening type 2): the file arrives in chunks of kChunkSize bytes
// (the last one shorter), each scrambled by itself with the file key; every
// chunk but the last is confirmed with status 3. The file is kept under a
// name of the server's own in its temporary folder, and once it is whole the
// request text that came with it runs as a file command, under the upload's
// session, and answers on this connection.
//
// An upload takes a place among the uploads under way (UploadSlot) before
// its file is opened, and gives it back once its file is whole or the
// upload ends any other way.
//
// An upload whose session ends with its user's removal stops at the next
// chunk (a whole one's command is refused by its session check).
//
// Nothing of a failed upload stays behind: a refused, broken off, short or
// unwritable upload, and one whose request builds no command, leave no file.
class FileReceiver : public AbstractFileTransferCommand
{
    Q_OBJECT

public:
    static constexpr qint64 kChunkSize = 1048576;
    // A larger announced size closes the connection.
    static constexpr qint64 kMaxUploadSize = qint64(8) * 1024 * 1024 * 1024;

    FileReceiver(QIODevice* socket, QObject* parent = nullptr);
    ~FileReceiver() override;

    void execute(QDataStream& opening) override;

    // Where the file of an upload goes. Never a name from the peer.
    static QString uploadDirectory(int docKind);

public slots:
    void readData() override;
    void slotDisconnected() override;

private:
    enum State {
        Receiving,
        Refused,  // later data is discarded, each arrival answered with status 3
        Failed,   // the file could not be written; later data is discarded
        Complete,
    };

    // False, refusal answered, when the volume or the session's uploads
    // under way leave no place for this one.
    bool takeSlot(qint64 userId);
    bool openFile();
    // Takes from the socket at most the rest of the chunk under way,
    // unscrambles it and hands it piece by piece to the writer as it comes;
    // true once the chunk is whole. With fromNetwork, also what the network
    // has beyond the socket's buffer.
    bool takeChunkBytes(bool fromNetwork);
    // Counts the chunk, whole and handed to the writer (the last one: once
    // it is written); false, after the failure was answered, when a piece
    // handed so far could not be written.
    bool writeChunk();
    void finishUpload();
    void runFileCommand();
    void refuse(qint64 userId);
    // A refusal for the user's rights on the document: journalled under his
    // name as the new version it would have been, paced per user.
    void refuseWriting(const SessionUserInfo& user);
    void fail(const char* reason);
    // Ends the writer, then removes the file.
    void removeFile();

    qint64 fileSize = 0;
    qint64 lastChunkSize = 0;
    qint64 received = 0;
    QString commandText;
    QString filePath;
    QString sessionId;
    // Writes the pieces while the next ones are taken; made with the file.
    std::unique_ptr<UploadWriter> writer;
    // Bytes of the chunk under way taken so far, and of them those in the
    // piece being filled, not yet handed to the writer.
    qint64 chunkTaken = 0;
    qint64 pieceFilled = 0;
    qint64 documentId = -1;
    qint32 docKind = -1;
    bool descramble = true;
    State m_state = Receiving;
    UploadSlot m_slot;
};
