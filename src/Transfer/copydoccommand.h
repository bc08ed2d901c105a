#pragma once

#include "Transfer/abstractfiletransfercommand.h"
#include "records/sessionuserinfo.h"

#include <QString>

class DocInfo;

// The document copy of the file channel (opening type 11): a document, a
// link or a folder with its visible sub-tree is copied into a folder, or a
// new document is made from one version of a document. The copy is made by
// DocTreeCopier as one transaction and answered with "command::create_doc",
// as a new upload is. Copied into its own folder, the copy's name gets
// " (копия)" until no sibling has it; into another folder it takes the name
// the client asked for.
//
// The target and the source are held (TreeHold) from the last check until
// the copy is stored: a deletion of the target is refused meanwhile, and
// one of the source waits for the copy; one that came first has taken
// them, or marked them, and the copy is refused as if they were gone. The
// copy never lands under a deleted folder, and leaves out what a deletion
// under way takes from its source.
//
// It runs on the connection's thread, where it waits for its write. A copy
// is a change: once its request has come whole it is made whole, news
// included, whatever becomes of the client, which is answered when it is
// still there. The one exception is the service stop, which interrupts the
// thread when its bound draws near: a copy still being made then stops at
// its next document, or within the large version file it is copying,
// nothing of it is stored (the caches are read back in one pass on one
// connection), and the client is answered as for a failed write.
//
// Until its rows are stored, or its files removed again, the copy's record
// (CopyRecord) names every document whose files it has put in place: a
// crash meanwhile leaves nothing that the next start does not remove.
class FileCopier : public AbstractFileTransferCommand
{
    Q_OBJECT

public:
    FileCopier(QIODevice* socket, QObject* parent = nullptr);
    ~FileCopier() override;

    // Reads source id, version, target id, name and session id, then copies.
    void execute(QDataStream& opening) override;

    // The name of a copy placed beside its source: name with " (копия)"
    // added once, and again while a sibling's name is the result.
    static QString nameBesideSource(const QString& name, const QStringList& siblingNames);

public slots:
    // Frames after the request are left unread.
    void readData() override;
    // Only notes that the client is gone; the connection deletes this
    // command once the copy has returned.
    void slotDisconnected() override;

private:
    void runCopy();
    // True when the session's user may copy the source; perms then holds
    // the mask a refusal names.
    bool maySeeSource(const DocInfo& source, int* perms) const;
    void answer(const QString& text);
    QString createdAnswer(qint64 newId) const;

    qint64 m_sourceId = 0;
    qint64 m_targetId = 0;
    qint32 m_version = -1;
    bool m_disconnected = false;
    QString m_sessionId;
    QString m_name;
    SessionUserInfo m_session;
};
