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
// the copy is stored, so that a deletion of either waits for the copy or
// finds them gone; the copy never lands under a deleted folder.
//
// It runs on the connection's thread, where it waits for its write. A
// client gone while the copy runs stops it before the next document: what
// was copied by then is stored, and nothing is sent.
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
    // Only notes that the client is gone: the copy under way looks at the
    // note between documents, and the connection deletes this command once
    // the copy has returned.
    void slotDisconnected() override;

private:
    void runCopy();
    // True when the session's user may copy the source; perms then holds
    // the mask a refusal names.
    bool maySeeSource(const DocInfo& source, int* perms) const;
    bool stopRequested();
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
