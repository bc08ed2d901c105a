#pragma once

#include "Transfer/filesender.h"

class SessionUserInfo;

// A download of a stored document version (opening type 1) for a live
// session: the session, the user's access and the document's password are
// checked, version 0 stands for the last one. Further requests of the same
// type may follow on the connection, each for its own document.
//
// The rights that decide are chosen here: the conclusion rights for a
// conclusion, the document permission for everything else; the client's
// flag 2 chooses nothing. A stored file asked for by name (flag 8) still
// needs read access and the document's password. The client's flag 1 is
// dropped: every download it asks for is recorded.
class FileSenderBySessionId : public FileSender
{
    Q_OBJECT

public:
    FileSenderBySessionId(QIODevice* socket, QObject* parent = nullptr);

    void execute(QDataStream& opening) override;

protected:
    void handleFrame(FileFrame::Reader& frame) override;

    qint16 requestType = 1;

private:
    // Reads a request's fields; false (connection closed) when malformed.
    bool readRequest(QDataStream& stream, QString& session, QString& password);
    void startDownload(qint64 docId, qint32 requestedVersion, const QString& password, const QString& session);
    bool openDocumentFile(qint64 docId, qint32 requestedVersion, const QString& password,
                          const SessionUserInfo& user);
    // The path of the file to send; empty after a refusal has been answered.
    QString choosePath(qint64 docId, qint32& requestedVersion, const QString& password,
                       const SessionUserInfo& user);
    // Logs, journals and answers a refusal of DocMgr's download checks; the
    // lines and rows are paced per user.
    void answerRefusal(int access, qint64 docId, qint32 requestedVersion, const SessionUserInfo& user);
};
