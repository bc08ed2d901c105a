#pragma once

#include "CmdParser/cmdparser.h"
#include "Commands/icommandsfactory.h"
#include "Commands/ifilecommandsfactory.h"
#include "Commands/command.h"
#include "Transfer/fileservertcp.h"
#include "records/sessionuserinfo.h"
#include "rightsmasks.h"
#include "sessions/sessionregistry.h"

#include <QDomElement>
#include <QHostAddress>
#include <QtTest>

#include <functional>

// The file server in-process on 127.0.0.1, for the tests of the file
// channel that need no real executable: its commands run in its connection
// threads while the test's client waits on the main thread.
class TestFileServer
{
public:
    // parser: the one the connections' commands use (not owned); null for
    // the server's own.
    explicit TestFileServer(CmdParser* parser = nullptr)
    {
        server.setParser(parser);
        if (!server.listen(QHostAddress::LocalHost, 0))
            qWarning() << "test file server cannot listen:" << server.errorString();
    }
    ~TestFileServer()
    {
        server.close();
        server.closeConnections();
    }

    quint16 port() const { return server.serverPort(); }

    FileServerTcp server;
};

// A factory of the test's own for either table of a parser; its commands
// need no session unless the test says otherwise.
class TestCommandFactory : public ICommandsFactory
{
public:
    using Make = std::function<Command*(const QDomElement&)>;
    TestCommandFactory(const QString& root, Make make, SessionSource session = SessionSource::None)
        : m_root(root)
        , m_make(std::move(make))
        , m_session(session)
    {
    }
    QString name() override { return m_root; }
    Command* create(const QDomElement& request) override { return m_make(request); }
    SessionSource sessionSource() const override { return m_session; }

private:
    QString m_root;
    Make m_make;
    SessionSource m_session;
};

class TestFileCommandFactory : public IFileCommandsFactory
{
public:
    using Make = std::function<Command*(const QDomElement&, const QString&)>;
    TestFileCommandFactory(const QString& root, Make make, SessionSource session = SessionSource::None)
        : m_root(root)
        , m_make(std::move(make))
        , m_session(session)
    {
    }
    QString name() override { return m_root; }
    Command* create(const QDomElement& request, const QString& filePath) override
    {
        return m_make(request, filePath);
    }
    SessionSource sessionSource() const override { return m_session; }

private:
    QString m_root;
    Make m_make;
    SessionSource m_session;
};

// Answers each text of its list in turn.
class RepliesCommand : public Command
{
    Q_OBJECT

public:
    explicit RepliesCommand(const QStringList& replies)
        : m_replies(replies)
    {
    }
    void execute() override
    {
        for (const QString& reply : qAsConst(m_replies))
            emit signalSendCmd(socket, reply);
    }

private:
    QStringList m_replies;
};

// A live session of the user with the rights given; each test user has a
// client product of its own, so no session displaces another.
inline QString openSession(qint64 userId, const QList<int>& rights = {})
{
    SessionUserInfo record;
    record.id = userId;
    record.clientType = int(userId % 1000) + 1;
    record.rightsMask = RightsMaskTest::maskWith(rights);
    const QString sessionId = QStringLiteral("%1_%2").arg(1000 + userId).arg(userId);
    SessionRegistry* registry = SessionRegistry::instance();
    if (registry->hasSession(sessionId))
        registry->removeUser(sessionId);
    registry->addUser(sessionId, record);
    return sessionId;
}
