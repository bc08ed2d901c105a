#pragma once

#include <QDomDocument>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class Command;
class ICommandsFactory;
class IFileCommandsFactory;

// The process-wide registry that turns a request text into a new command:
// the text is read as XML (without namespace processing, so "command::login"
// is a plain tag), and the factory registered under the root's tag builds the
// command. Command factories serve requests that arrive as text; file-command
// factories serve the request that ends an upload. After construction the
// tables are only read, so any thread may parse.
class CmdParser : public QObject
{
    Q_OBJECT

public:
    // Nesting deeper than this is refused before the request is parsed.
    static constexpr int kMaxRequestDepth = 64;

    // The parser with every factory of the server, built on first use.
    static CmdParser* instance();

    // The process uses instance(); a parser with other factories is for
    // tests. It takes ownership of the factories; a root given twice keeps
    // the later factory.
    CmdParser(const QList<ICommandsFactory*>& commandFactories,
              const QList<IFileCommandsFactory*>& fileCommandFactories, QObject* parent = nullptr);
    ~CmdParser() override;

    // The command of a text request, or null (logged). peer is the address
    // the request came from; the requests the administration tools send
    // without a session are only taken from the local machine. The caller
    // owns the command.
    Command* parse(const QString& text, const QHostAddress& peer);
    // The same for the request that ends an upload, with the received file.
    Command* parseFileCommand(const QString& text, const QString& filePath, const QHostAddress& peer);

    // Whether text may be read into a DOM at all: no declared entity, no
    // internal document type subset, elements nested kMaxRequestDepth deep
    // at most. Text that is no XML passes (it reads as an empty document).
    // Otherwise false, with the reason. For every reader of XML from
    // outside.
    static bool isSafeXml(const QString& text, QString* reason);

    // Roots that carry no session and are obeyed only from loopback peers.
    static bool isLoopbackOnly(const QString& root);
    static bool isLoopback(const QHostAddress& peer);

private:
    CmdParser();

    // Reads text into document; false (logged) when the request must not
    // run whatever its root: unsafe XML, or a loopback-only root from
    // another peer. Text that is no XML leaves the document empty.
    static bool readRequest(const QString& text, const QHostAddress& peer, QDomDocument& document);

    QHash<QString, ICommandsFactory*> commandFactories;
    QHash<QString, IFileCommandsFactory*> fileCommandFactories;
};
