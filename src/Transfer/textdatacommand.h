#pragma once

#include "CmdParser/cmdparser.h"
#include "Transfer/abstractfiletransfercommand.h"

class Command;
class FrameBudget;

// A text request (opening type 4): one request of the command channel's kind,
// sent plain, whose command runs at once and answers on this connection in
// text frames. A request that names no command ends the connection. A
// command that finishes later keeps the connection's thread until it has
// finished, also when the client has gone meanwhile or the idle limit has
// closed the connection.
//
// The connection is proven once the request's session is found live; until
// its command has finished, its place is not taken for a newcomer.
//
// Whoever has not proven itself holds little: a request longer than
// FrameBudget::kSmallFrameBytes whose root names no session (its
// "session_id") closes the connection before it is read, as a client's text
// request is a few KiB; one whose root names a session that is not live is
// answered "command::session_not_found", as the command frame answers it,
// without being read, and the connection closes. One of
// RequestReaders::kLargeRequestBytes or more is
// read on the reader threads the servers share; the command waits for it
// from its own event loop, keeping the connection's thread, and then runs
// as any other, also when its client has left meanwhile. Its frame counts
// in the channel's budget until its tree has gone.
class TextDataCommand : public AbstractFileTransferCommand
{
    Q_OBJECT

public:
    TextDataCommand(QIODevice* socket, QObject* parent = nullptr);
    // A read under way is waited for.
    ~TextDataCommand() override;

    void execute(QDataStream& opening) override;
    bool keepsThread() const override { return m_reading || m_unfinished != nullptr; }

public slots:
    void readData() override;
    void slotDisconnected() override;

private:
    class FrameText;

    // Whether a request over FrameBudget::kSmallFrameBytes is read; when
    // not, the connection is answered or closed.
    bool admitLarge(const FrameText& text);
    void refuseWithoutSession();
    void answerSessionEnded(bool replaced);
    void readOnThreads(const FrameText& text);
    void run(const CmdParser::Request& request, const QString& shownText);
    void giveBackFrame();

    // Owned as a child until it has finished.
    Command* m_unfinished = nullptr;
    bool m_disconnected = false;
    // The request is being read on the reader threads.
    bool m_reading = false;
    // What the frame of a request read there holds of the channel's budget.
    FrameBudget* m_frameBudget = nullptr;
    qint64 m_frameBytes = 0;
};
