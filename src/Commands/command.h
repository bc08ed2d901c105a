#pragma once

#include <QIODevice>
#include <QObject>
#include <QString>

// One client request, built by a factory from the request's XML, run once
// through execute() and deleted. Whoever runs a command sets its socket,
// connects signalSendCmd to its own sender, calls execute() and deletes the
// command as soon as execute() returns, unless finishesLater() then holds:
// such a command waits on a slow peer (a directory) off this thread, replies
// from a completion queued back to it and emits finished() afterwards, from
// the event loop and never within execute(); it is deleted after that. Its
// connection may have closed meanwhile.
class Command : public QObject
{
    Q_OBJECT

public:
    Command();
    ~Command() override;

    // Does the work, or starts it; the replies go out through signalSendCmd
    // on socket.
    virtual void execute() = 0;

    // True after execute() while work it started still runs.
    bool finishesLater() const { return m_finishesLater; }

    // True when the session is live (and marks it active). Otherwise the
    // command has answered "command::session_not_found" itself.
    bool checkSession(const QString& sessionId);

    // Appends one stamped line to the day's command log when the command log
    // is switched on. Any thread.
    static void writeCommandLog(const QString& text);

    // The session last logged in on a connection. The login command binds it;
    // requests whose format has no "session_id" act under it. It lives on the
    // connection's socket, so it ends with the connection, and checkSession
    // refuses it once the session itself has ended. Call from the socket's
    // thread.
    static void bindSession(QIODevice* socket, const QString& sessionId);
    static QString boundSession(const QIODevice* socket);
    // The session a request without "session_id" acts under: the one it sent
    // anyway, else the one bound to this command's connection.
    QString sessionOrBound(const QString& requestSessionId) const;

    // The client connection the command answers on; not owned.
    QIODevice* socket = nullptr;

signals:
    void signalSendCmd(QIODevice* socket, QString cmd);
    void signalCloseSocket(QIODevice* socket);
    // Emitted once by a command that finishes later, after its last reply.
    void finished();

protected:
    // Called within execute() by a command whose work goes on after it.
    void finishLater() { m_finishesLater = true; }

private:
    bool m_finishesLater = false;
};
