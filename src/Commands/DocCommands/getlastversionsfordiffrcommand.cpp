/*
 * Answers a request for the two newest versions of a document with their numbers. The factory
 * turns the request's doc_id into a command. The command first asks the documents cache for the
 * document, then reads the versions cache, so a vanished document gets the refusal and not a pair
 * of zeros.
 */
#include "Commands/DocCommands/getlastversionsfordiffrcommand.h"

#include "Cache/documentscache.h"
#include "Cache/docversioninfo.h"
#include "Cache/docversionscache.h"
#include "CmdCreator/documentreplies.h"

GetLastVersionsForDiffrCommand::GetLastVersionsForDiffrCommand(qint64 docId)
    : m_docId(docId)
{
}

void GetLastVersionsForDiffrCommand::execute()
{
    DocInfo document;
    if (!DocumentsCache::instance()->getDocument(m_docId, document)) {
        refuse(CmdCreator::deleteDoc({m_docId}));
        return;
    }
    const QList<DocVersionInfo> versions = DocVersionsCache::instance()->getVersions(m_docId);
    int first = 0;
    int second = 0;
    // The list is read from its end, so it must come oldest first: versions 1, 2, 5 give first 5
    // and second 2. With one version or none both stay 0.
    if (versions.size() >= 2) {
        first = versions.last().version;
        second = versions.at(versions.size() - 2).version;
    }
    emit signalSendCmd(socket, CmdCreator::lastVersionsForDiff(first, second));
}

QString GetLastVersionsForDiffrCmdFactory::name()
{
    return QStringLiteral("command::get_last_versions_for_diff");
}

Command* GetLastVersionsForDiffrCmdFactory::create(const QDomElement& request)
{
    return new GetLastVersionsForDiffrCommand(request.attribute(QStringLiteral("doc_id")).toLongLong());
}

SessionSource GetLastVersionsForDiffrCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
