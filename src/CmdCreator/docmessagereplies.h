#pragma once

#include <QList>
#include <QString>

class RecordSources;
struct AttachmentInfo;
struct DocMessageInfo;
struct DvkCheckingInfo;

// The answers of the document message commands. Tree form. The users named
// by a message or a DVK record are described as the users cache holds them
// when the answer is built.
namespace CmdCreator {

// The message on the root, the DVK state in the one child "check_info"; the
// message's files are not written.
QString createDocMessage(qint64 docId, const DocMessageInfo& message, const DvkCheckingInfo& dvk,
                         const RecordSources& sources);
// The DVK state on the root, the message with its files in "message_info".
QString createResendDocMessage(qint64 docId, const DocMessageInfo& message,
                               const DvkCheckingInfo& dvk, const RecordSources& sources);
QString deleteDocMessage(qint64 messageId);
// The DVK state on the root, one "message_info" with its files per message.
QString dvkCheckingInfo(const QList<DocMessageInfo>& messages, qint64 docId,
                        const DvkCheckingInfo& dvk, const RecordSources& sources);
QString messageFiles(qint64 messageId, const QList<AttachmentInfo>& files);

} // namespace CmdCreator
