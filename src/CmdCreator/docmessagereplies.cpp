/*
 * Builds the replies about a document's messages and its DVK state. Three of them join messages
 * with a DvkCheckingInfo and differ in which of the two fills the root and which goes into a child
 * element. dvkMessage prepares the root for two of these, appendMessage adds a message together
 * with its files, and appendFiles also serves the reply that lists files alone.
 */
#include "CmdCreator/docmessagereplies.h"

#include "CmdCreator/cmdcreator.h"
#include "records/docmessageinfo.h"
#include "records/dvkcheckinginfo.h"

namespace CmdCreator {

namespace {

// The caller picks the parent: a message_info element or, in messageFiles, the root. An empty list
// adds nothing.
void appendFiles(TreeMessage& message, QDomElement& parent, const QList<AttachmentInfo>& files)
{
    for (const AttachmentInfo& file : files) {
        QDomElement item = message.appendChild(parent, QStringLiteral("file_info"));
        file.toXml(item);
    }
}

void appendMessage(TreeMessage& message, const DocMessageInfo& docMessage,
                   const RecordSources& sources)
{
    QDomElement item = message.appendChild(message.root(), QStringLiteral("message_info"));
    docMessage.toXml(item, sources);
    appendFiles(message, item, docMessage.files);
}

// The root of the answers that carry the DVK state on the root.
TreeMessage dvkMessage(const QString& name, qint64 docId, const DvkCheckingInfo& dvk,
                       const RecordSources& sources)
{
    TreeMessage message(name);
    message.root().setAttribute(QStringLiteral("doc_id"), docId);
    dvk.toXml(message.root(), sources);
    // The message can be returned by value because its members are handles to shared nodes: the
    // returned root still belongs to the returned document.
    return message;
}

} // namespace

QString createDocMessage(qint64 docId, const DocMessageInfo& message, const DvkCheckingInfo& dvk,
                         const RecordSources& sources)
{
    TreeMessage reply(QStringLiteral("command::create_doc_message"));
    reply.root().setAttribute(QStringLiteral("doc_id"), docId);
    QDomElement check = reply.appendChild(reply.root(), QStringLiteral("check_info"));
    // The state gets its own element because the message fills the root; on one element,
    // attributes of the same name would overwrite each other.
    dvk.toXml(check, sources);
    message.toXml(reply.root(), sources);
    return reply.text();
}

QString createResendDocMessage(qint64 docId, const DocMessageInfo& message,
                               const DvkCheckingInfo& dvk, const RecordSources& sources)
{
    TreeMessage reply =
        dvkMessage(QStringLiteral("command::create_resend_doc_message"), docId, dvk, sources);
    appendMessage(reply, message, sources);
    return reply.text();
}

QString deleteDocMessage(qint64 messageId)
{
    return singleAttributeMessage(QStringLiteral("command::delete_doc_message"),
                                  QStringLiteral("id"), messageId);
}

QString dvkCheckingInfo(const QList<DocMessageInfo>& messages, qint64 docId,
                        const DvkCheckingInfo& dvk, const RecordSources& sources)
{
    TreeMessage reply = dvkMessage(QStringLiteral("command::dvk_checking_info"), docId, dvk, sources);
    // Messages keep the order of the list; an empty list leaves a reply with only the document id
    // and the DVK state.
    for (const DocMessageInfo& message : messages)
        appendMessage(reply, message, sources);
    return reply.text();
}

QString messageFiles(qint64 messageId, const QList<AttachmentInfo>& files)
{
    TreeMessage reply(QStringLiteral("command::message_files"));
    reply.root().setAttribute(QStringLiteral("message_id"), messageId);
    appendFiles(reply, reply.root(), files);
    return reply.text();
}

} // namespace CmdCreator
