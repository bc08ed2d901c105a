#include "Commands/CoreCommands/logmessagecommand.h"

#include "Cache/documentscache.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "records/requestlist.h"
#include "safexml.h"

#include <QXmlStreamReader>

namespace {

enum class MessageKind {
    None, // accepted, or unknown: no row
    Print,
    OutputToPrinter,
    CatalogEdit,
    FirmSb,
    ClientError,
};

MessageKind kindOf(const QString& tag)
{
    static const QHash<QString, MessageKind> kinds{
        {QStringLiteral("PrintRequest"), MessageKind::Print},
        {QStringLiteral("OutputToPrinterRequest"), MessageKind::OutputToPrinter},
        {QStringLiteral("EditCatalogRequest"), MessageKind::CatalogEdit},
        {QStringLiteral("EditFirmSbRequest"), MessageKind::FirmSb},
        {QStringLiteral("errorClientRequest"), MessageKind::ClientError},
    };
    return kinds.value(tag, MessageKind::None);
}

// The whole text is read through once as a stream, so that a message which
// is not well-formed writes nothing, without building a tree of it; a
// document type is refused, as clients never send one and its entities
// could expand without bound. The message comes from the client as the
// request around it does, so a shape that the reader takes more than linear
// time on is refused alike, before it reads.
bool readRoot(const QString& message, QString* tag, LogMessageCommand::MessageAttributes* attributes)
{
    QString reason;
    if (!SafeXml::isSafe(message, &reason))
        return false;
    QXmlStreamReader reader(message);
    reader.setNamespaceProcessing(false);
    bool rootSeen = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return false;
        case QXmlStreamReader::StartElement:
            if (rootSeen)
                break;
            rootSeen = true;
            *tag = reader.name().toString();
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                attributes->insert(attribute.qualifiedName().toString(), attribute.value().toString());
            break;
        default:
            break;
        }
    }
    return rootSeen && !reader.hasError();
}

AccessHistoryRecord catalogRecord(const LogMessageCommand::MessageAttributes& attributes)
{
    AccessHistoryRecord record;
    record.tag = attributes.value(QStringLiteral("tag"));
    record.full_name = attributes.value(QStringLiteral("name"));
    record.add_info = QStringLiteral("id=%1;catalog=%2;action=%3")
                          .arg(attributes.value(QStringLiteral("id")), attributes.value(QStringLiteral("catalog")),
                               attributes.value(QStringLiteral("action")));
    return record;
}

} // namespace

LogMessageCommand::LogMessageCommand(const QString& message)
    : m_message(message)
{
}

void LogMessageCommand::execute()
{
    // Read through on a worker: the message runs to megabytes at most, in
    // time linear in its length, but that is still too long for this thread.
    const QString message = m_message;
    const SessionUserInfo user = context().user;
    finishOffThread<bool>(
        OffThread::Change,
        [message, user] {
            parseMessage(message, user);
            return true;
        },
        [](const bool&) {});
}

QString LogMessageCommand::logName() const
{
    return QStringLiteral("LogMessageCommand from client");
}

void LogMessageCommand::parseMessage(const QString& message, const SessionUserInfo& session)
{
    QString tag;
    MessageAttributes attributes;
    if (!readRoot(message, &tag, &attributes))
        return;

    AccessHistoryRecord record;
    switch (kindOf(tag)) {
    case MessageKind::CatalogEdit:
        record = catalogRecord(attributes);
        // A list past its bound writes nothing, as a malformed message.
        if (!RequestList::split(attributes.value(QStringLiteral("params")), QStringLiteral("##"), &record.params))
            break;
        AccessMonitoringMgr::logEvent(AccessEventType::CatalogEdit, record, session);
        break;
    case MessageKind::FirmSb:
        record = catalogRecord(attributes);
        AccessMonitoringMgr::logEvent(AccessEventType::FirmSb, record, session);
        break;
    case MessageKind::ClientError:
        record.full_name = attributes.value(QStringLiteral("typ"));
        record.add_info = attributes.value(QStringLiteral("name"));
        AccessMonitoringMgr::logEvent(AccessEventType::ErrorClient, record, session);
        break;
    case MessageKind::Print:
    case MessageKind::OutputToPrinter: {
        const qint64 docId = attributes.value(QStringLiteral("itemID")).toLongLong();
        DocInfo doc;
        if (!DocumentsCache::instance()->getDocument(docId, doc))
            break;
        QString path;
        DocumentsCache::instance()->getPath(docId, path, false);
        record = printRecord(attributes, path, doc.type);
        const AccessEventType event =
            kindOf(tag) == MessageKind::Print ? AccessEventType::Print : AccessEventType::OutputToPrinter;
        AccessMonitoringMgr::logEvent(event, record, session);
        break;
    }
    case MessageKind::None:
        break;
    }
}

AccessHistoryRecord LogMessageCommand::printRecord(const MessageAttributes& attributes, const QString& path,
                                                   qint8 docKind)
{
    AccessHistoryRecord record;
    record.full_name = path;
    record.add_info = editParams(attributes.value(QStringLiteral("editor")), QString::number(docKind),
                                 attributes.value(QStringLiteral("printForm"), QStringLiteral("-1")),
                                 attributes.value(QStringLiteral("print_path")));
    return record;
}

QString LogMessageCommand::editParams(const QString& editor, const QString& type, const QString& mode,
                                      const QString& printPath)
{
    return QStringLiteral("editor=%1;type=%2;mode=%3;print_path=%4").arg(editor, type, mode, printPath);
}

QString LogMessageCommandFactory::name()
{
    return QStringLiteral("command::logMessageToServ");
}

Command* LogMessageCommandFactory::create(const QDomElement& request)
{
    return new LogMessageCommand(request.attribute(QStringLiteral("logMessage")));
}

SessionSource LogMessageCommandFactory::sessionSource() const
{
    return SessionSource::Request;
}
