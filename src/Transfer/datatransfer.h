#pragma once

#include "Transfer/framereader.h"

#include <QThread>

#include <memory>

class AbstractFileTransferCommand;
class CmdParser;
class FrameBudget;
class ReplyBudget;
class QTcpSocket;
class QTimer;

// One file-channel connection, in a thread of its own: reads the opening
// frame, makes the command its type names and leaves the connection to it.
// The socket and the command live in this thread and end with it. A
// connection silent for longer than the idle limit is closed, and so is one
// whose opening frame does not begin or end in time, or would take the
// channel over its budget for opening frames.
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
        // Shared by the server's connections (not owned); null for none.
        FrameBudget* openingBudget = nullptr;
        // Shared with the command channel (not owned); null for none.
        ReplyBudget* replyBudget = nullptr;
    };

    DataTransfer(qintptr socketDescriptor, const Limits& limits, QObject* parent = nullptr);
    ~DataTransfer() override;

    // The parser for the commands' requests; CmdParser::instance() unless a
    // test hands in its own (not owned). Set before start.
    void setParser(CmdParser* parser);

public slots:
    void readData();
    void slotDisconnected();

protected:
    void run() override;

private:
    void dispatch(QByteArray frame);
    void answerEcho();
    void closeSocket(const char* reason);
    void openingTimedOut();

    QTcpSocket* socket = nullptr;
    qint16 frameType = 0;
    qint32 frameSize = 0;
    qintptr socketDescriptor;
    std::unique_ptr<AbstractFileTransferCommand> command;
    Limits m_limits;
    FrameReader m_frames;
    // Runs until the opening frame is whole.
    QTimer* m_opening = nullptr;
    CmdParser* m_parser = nullptr;
};
