#pragma once

#include "Commands/commandframe.h"
#include "safexml.h"

#include <QDomDocument>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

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
    static constexpr int kMaxRequestDepth = SafeXml::kMaxDepth;

    // A request text read into its tree, on any thread, for its command to
    // be made on the thread that runs it. A refused request (unsafe XML, or
    // a loopback-only root from another peer) must not run whatever its
    // root; a text that is no XML leaves the tree empty.
    struct Request
    {
        QDomDocument document;
        bool refused = false;
        // Why it was refused, or why it has no tree: the line create() logs,
        // unless its caller takes it to log itself.
        QString refusal;
        // It came from the local machine.
        bool loopback = false;
        // The root's tag.
        QString root;
        // More nodes than a request's tree may hold (SafeXml::maxNodes): no
        // tree was built, and the root's tag and its "session_id", found in
        // the text, stand for it. The command is made as for a list past its
        // bound (ICommandsFactory::createRefused).
        bool tooManyNodes = false;
        QString sessionId;
    };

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
    // owns the command; session, when given, gets what the frame needs to
    // run it.
    Command* parse(const QString& text, const QHostAddress& peer, CommandFrame::Session* session = nullptr);
    // The same for the request that ends an upload, with the received file.
    Command* parseFileCommand(const QString& text, const QString& filePath, const QHostAddress& peer,
                              CommandFrame::Session* session = nullptr);

    // The command a request makes when refused whole (its user past a cap),
    // answering as for a list past its bound (ICommandsFactory::createRefused);
    // null when its command has no such answer. The caller owns it.
    Command* createRefused(const Request& request);

    // parse() in two steps, for a caller that reads the text on a worker:
    // readRequest() on any thread, then create() on the thread that runs
    // the command (a command belongs to the thread that made it).
    // readRequest() logs nothing. create() logs why a request makes no
    // command, unless refusal is given: the reason goes there instead, for a
    // caller that paces the lines of one peer.
    static Request readRequest(const QString& text, const QHostAddress& peer);
    Command* create(const Request& request, CommandFrame::Session* session = nullptr,
                    QString* refusal = nullptr);

    // The request roots served, of text requests and of uploads.
    QStringList roots() const;
    QStringList fileRoots() const;

    // Whether text may be read into a DOM at all (SafeXml::isSafe).
    static bool isSafeXml(const QString& text, QString* reason);
    // The most attributes one element of a request may carry
    // (SafeXml::maxAttributes).
    static int maxAttributes();

    // Roots that carry no session and are obeyed only from loopback peers.
    static bool isLoopbackOnly(const QString& root);
    static bool isLoopback(const QHostAddress& peer);

private:
    CmdParser();

    QHash<QString, ICommandsFactory*> commandFactories;
    QHash<QString, IFileCommandsFactory*> fileCommandFactories;
};
