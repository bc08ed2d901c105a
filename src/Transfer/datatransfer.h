#pragma once

#include "Transfer/admission.h"
#include "Transfer/framereader.h"
#include "Transfer/socketwrite.h"

#include <QMutex>
#include <QThread>

#include <memory>

class AbstractFileTransferCommand;
class CmdParser;
class ReplyBudget;
class RequestReaders;
class QTcpSocket;
class QTimer;

// One file-channel connection, in a thread of its own: reads the opening
// frame, makes the command its type names and leaves the connection to it.
// It tells its place on the channel the bytes the connection moves either
// way. The connection is unproven until its command has found the live
// session the frame names (it is then charged to that session's user); a
// newcomer may take its place at any stage, as the channel's Admission
// decides, and the connection is closed once what it was answered has gone
// to the network (within Limits::lastAnswerMs), except while a change of
// its command runs. A client that leaves while its command's work goes on
// gives its place back at once.
// The socket and the command live in this thread and end with it. A
// connection silent for longer than the idle limit is closed (the thread
// stays while its command keeps it, AbstractFileTransferCommand::keepsThread),
// and so is one
// whose opening frame does not begin or end in time, or would take it past
// its share of the channel's budget for opening frames, or holds the most of
// that budget when another's bytes find it full.
//
// The opening frame is where the connection's session comes (in a text
// request, inside its XML), so no frame is checked before it is whole: every
// opening frame may be as long as a text request, within the budget's share
// of one connection and one address, and the first
// FrameBudget::kSmallFrameBytes of any (every download, copy, update check
// and echo) find room however full the budget is.
class DataTransfer : public QThread
{
    Q_OBJECT

public:
    // Opening frame types.
    enum Type : qint16 {
        Download = 1,
        Upload = 2,
        TextRequest = 4,
        CopyDoc = 11,
        Echo = 12,
        FindDoc = 13,
        CheckUpdate = 15,
        SendUpdate = 16,
        DownloadWithTracking = 18,
        CheckUpdateKL = 19,
        SendUpdateKL = 20,
        CheckUpdateTemplates = 21,
        SendUpdateTemplates = 22,
    };

    // How long the echo answer may take to leave.
    static constexpr int kEchoWriteMs = 3000;
    // What the socket takes from the network before its reader catches up.
    static constexpr qint64 kReadBufferSize = 1024 * 1024;

    struct Limits
    {
        int idleTimeoutMs = 600000;
        // From the connection to the opening frame's first bytes, and from
        // them to its last.
        int openingWaitMs = 30000;
        int openingTimeoutMs = 120000;
        // How long what the connection was answered may hold up its close
        // when it is ended from outside (for a newcomer, by the stop).
        int lastAnswerMs = SocketWrite::kLastAnswerMs;
        // Shared by the server's connections (not owned); null for none.
        FrameBudget* openingBudget = nullptr;
        // Shared with the command channel (not owned); null for none.
        ReplyBudget* replyBudget = nullptr;
        // Read large text requests; shared with the command channel (not
        // owned). Null: every request is read on its connection's thread.
        RequestReaders* requestReaders = nullptr;
    };

    // place: the connection's place on the channel; none for no admission.
    DataTransfer(qintptr socketDescriptor, const Limits& limits, std::shared_ptr<Admission::Place> place = {},
                 QObject* parent = nullptr);
    ~DataTransfer() override;

    // The parser for the commands' requests; CmdParser::instance() unless a
    // test hands in its own (not owned). Set before start.
    void setParser(CmdParser* parser);

    // The service stop, asked from any thread: the connection takes no new
    // request. One whose request has not come whole closes; one whose
    // request is under way closes once the request has finished and its
    // answer has gone to the network; the thread then ends. A long copy is
    // stopped by requestInterruption().
    void finishRequest();

public slots:
    void readData();
    void slotDisconnected();

protected:
    void run() override;

private:
    void dispatch(QByteArray frame);
    void answerEcho();
    void closeSocket(const char* reason);
    void closeForBudget(FrameBudget::Refusal refusal);
    void closeForRoom();
    void closeForNewcomer();
    void endConnection();
    void openingTimedOut();
    void finishOnThread();
    void closeOnceAnswered();
    void flushAnswers();

    QTcpSocket* socket = nullptr;
    qint16 frameType = 0;
    qint32 frameSize = 0;
    qintptr socketDescriptor;
    std::unique_ptr<AbstractFileTransferCommand> command;
    Limits m_limits;
    // Made with the socket, and gone before it: another connection's thread
    // may ask to close this one until then.
    std::unique_ptr<FrameReader> m_frames;
    // Runs until the opening frame is whole.
    QTimer* m_opening = nullptr;
    CmdParser* m_parser = nullptr;
    std::shared_ptr<Admission::Place> m_place;
    // The stop's request reaches the thread through an object of it, there
    // while the thread runs.
    QMutex m_finishMutex;
    QObject* m_events = nullptr;
    bool m_finishAsked = false;
};
