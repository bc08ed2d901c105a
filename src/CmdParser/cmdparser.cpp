#include "cmdparser.h"

#include "Commands/icommandsfactory.h"
#include "Commands/ifilecommandsfactory.h"
#include "Commands/CoreCommands/isalivecommand.h"
#include "Commands/CoreCommands/logincommand.h"
#include "Commands/CoreCommands/logmessagecommand.h"
#include "Commands/CoreCommands/logoutcommand.h"
#include "Commands/DocMessageCommands/createdocmessagecommand.h"
#include "Commands/DocMessageCommands/getdvkcheckinginfocommand.h"
#include "Commands/DocMessageCommands/removedocmessagecommand.h"
#include "logging.h"
#include "requestlog.h"

#include <QSet>
#include <QXmlStreamReader>

namespace {

// Every command factory of the server. Each subsystem adds its factories
// here, and nowhere else.
QList<ICommandsFactory*> registeredCommandFactories()
{
    return {
        // Session commands
        new LoginCommandFactory,
        new LogoutCommandFactory,
        new IsAliveCommandFactory,
        new LogMessageCommandFactory,
        // Document messages
        new CreateMessageCmdFactory,
        new RemoveDocMessageCmdFactory,
        new GetDocDvkCheckingInfoCmdFactory,
    };
}

// Every file-command factory of the server (the requests that end an upload).
QList<IFileCommandsFactory*> registeredFileCommandFactories()
{
    return {};
}

// Sent by the administration tools without a session.
const QSet<QString>& loopbackOnlyRoots()
{
    static const QSet<QString> roots{
        QStringLiteral("command::add_user_to_cache"),
        QStringLiteral("command::update_users_in_cache"),
        QStringLiteral("command::delete_users_from_cache"),
        QStringLiteral("command::copy_users_in_cache"),
        QStringLiteral("command::move_users_in_cache"),
        QStringLiteral("command::change_user_password_in_cache"),
        QStringLiteral("command::set_root_perms"),
        QStringLiteral("command::update_backup_timer"),
    };
    return roots;
}

enum class Scan { Safe, Unsafe, NotXml };

// Streams through the text once, without building anything, before the
// DOM reader sees it: a declared entity could expand without bound, and deep
// nesting costs the DOM reader stack. An internal document type subset is
// refused whole, as requests never carry one. The stream reader is the
// stricter of the two, so what it cannot read is no request.
Scan scanRequest(const QString& text, QString* reason)
{
    if (text.contains(QLatin1String("<!ENTITY"))) {
        *reason = QStringLiteral("entity declaration");
        return Scan::Unsafe;
    }
    // The stream reader takes no name with "::" (every request root has
    // one), even without namespace processing; the structure stays the same.
    QXmlStreamReader reader(QString(text).replace(QLatin1String("::"), QLatin1String("__")));
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            if (reader.text().contains(QLatin1Char('[')) || !reader.entityDeclarations().isEmpty()) {
                *reason = QStringLiteral("document type with declarations");
                return Scan::Unsafe;
            }
            break;
        case QXmlStreamReader::StartElement:
            if (++depth > CmdParser::kMaxRequestDepth) {
                *reason = QStringLiteral("elements nested deeper than %1").arg(CmdParser::kMaxRequestDepth);
                return Scan::Unsafe;
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return reader.hasError() ? Scan::NotXml : Scan::Safe;
}

// A root given twice keeps the later factory; the earlier one is deleted.
template <typename Factory>
void registerFactories(QHash<QString, Factory*>& table, const QList<Factory*>& factories)
{
    for (Factory* factory : factories) {
        Factory*& entry = table[factory->name()];
        if (entry != factory)
            delete entry;
        entry = factory;
    }
}

// The factory registered under the root's tag, or null (logged).
template <typename Factory>
Factory* factoryFor(const QHash<QString, Factory*>& table, const QDomElement& root)
{
    Factory* factory = table.value(root.tagName());
    if (!factory)
        LOG_ERR << "invalid tag:" << Utils::requestTextForLog(root.tagName());
    return factory;
}

} // namespace

CmdParser* CmdParser::instance()
{
    static CmdParser parser;
    return &parser;
}

CmdParser::CmdParser()
    : CmdParser(registeredCommandFactories(), registeredFileCommandFactories())
{
}

CmdParser::CmdParser(const QList<ICommandsFactory*>& commandFactories,
                     const QList<IFileCommandsFactory*>& fileCommandFactories, QObject* parent)
    : QObject(parent)
{
    registerFactories(this->commandFactories, commandFactories);
    registerFactories(this->fileCommandFactories, fileCommandFactories);
}

CmdParser::~CmdParser()
{
    qDeleteAll(commandFactories);
    qDeleteAll(fileCommandFactories);
}

bool CmdParser::isSafeXml(const QString& text, QString* reason)
{
    return scanRequest(text, reason) != Scan::Unsafe;
}

bool CmdParser::isLoopbackOnly(const QString& root)
{
    return loopbackOnlyRoots().contains(root);
}

bool CmdParser::isLoopback(const QHostAddress& peer)
{
    // A listener on every address sees IPv4 peers as IPv4-mapped IPv6.
    bool isIPv4 = false;
    const quint32 ipv4 = peer.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4).isLoopback() : peer.isLoopback();
}

bool CmdParser::readRequest(const QString& text, const QHostAddress& peer, QDomDocument& document)
{
    QString reason;
    switch (scanRequest(text, &reason)) {
    case Scan::Unsafe:
        LOG_ERR << "request refused:" << reason << Utils::requestTextForLog(text);
        return false;
    case Scan::NotXml:
        return true;
    case Scan::Safe:
        break;
    }
    document.setContent(text, false);
    const QString root = document.documentElement().tagName();
    if (isLoopbackOnly(root) && !isLoopback(peer)) {
        LOG_ERR << "request refused: taken only from the local machine:" << root
                << "peer:" << peer.toString();
        return false;
    }
    return true;
}

Command* CmdParser::parse(const QString& text, const QHostAddress& peer)
{
    QDomDocument document;
    if (!readRequest(text, peer, document))
        return nullptr;
    const QDomElement root = document.documentElement();
    ICommandsFactory* factory = factoryFor(commandFactories, root);
    return factory ? factory->create(root) : nullptr;
}

Command* CmdParser::parseFileCommand(const QString& text, const QString& filePath, const QHostAddress& peer)
{
    QDomDocument document;
    if (!readRequest(text, peer, document))
        return nullptr;
    const QDomElement root = document.documentElement();
    IFileCommandsFactory* factory = factoryFor(fileCommandFactories, root);
    return factory ? factory->create(root, filePath) : nullptr;
}
