#pragma once

#include "Transfer/fileframe.h"
#include "Transfer/framereader.h"
#include "Transfer/replybudget.h"

#include <QDataStream>
#include <QFile>
#include <QHostAddress>
#include <QIODevice>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class CmdParser;

// The command that owns a file-channel connection once its opening frame has
// been read: downloads, uploads, text requests and the other commands of the
// channel. It lives, and every slot of it runs, in the connection's worker
// thread; the socket belongs to the connection, the command only uses it.
class AbstractFileTransferCommand : public QObject
{
    Q_OBJECT

public:
    // Texts of the opening and follow-up frames (session ids, passwords,
    // names) longer than this make the frame malformed. Request texts are
    // bounded by the frame length alone.
    static constexpr int kMaxShortText = 4096;
    static constexpr int kMaxRequestText = kMaxFrameLength / 2;

    // Connects the socket's readyRead and disconnected to readData and
    // slotDisconnected, directly, so they run in the socket's thread in the
    // order the socket signals them.
    AbstractFileTransferCommand(QIODevice* socket, QObject* parent = nullptr);
    ~AbstractFileTransferCommand() override;

    // Reads the payload of the opening frame (positioned after its type) and
    // starts the work. A payload that cannot be read closes the connection.
    virtual void execute(QDataStream& opening) = 0;

    // The parser that builds the commands of text requests and uploads:
    // CmdParser::instance() unless a test hands in its own (not owned).
    void setParser(CmdParser* parser);
    // The budget of unread replies that the text answers take from (not
    // owned); none for no bound.
    void setReplyBudget(ReplyBudget* budget);

    // Writes the frame [count 2][code].
    void sendStatus(qint16 code);

signals:
    // The connection is over; the connection's thread ends on it.
    void transferFinished();

public slots:
    // Bytes arrived after the opening frame.
    virtual void readData() = 0;
    // The client went away.
    virtual void slotDisconnected() = 0;
    // Writes the text answer [count][4][text in CP1251] to dataSocket: the
    // receiver of the reply signal of the commands this one runs. An answer
    // the reply budget has no room for closes the connection instead.
    void sendTextData(QIODevice* dataSocket, QString cmd);
    // The same for an answer already in CP1251.
    void sendTextBytes(QIODevice* dataSocket, const QByteArray& cmd);

protected:
    // A text of at most maxLength characters; false for a longer one or one
    // the frame does not hold whole.
    static bool readText(QDataStream& stream, QString& text, int maxLength = kMaxShortText);
    // Logs why and drops the connection; slotDisconnected follows.
    void closeConnection(const char* reason);
    // Hands every whole frame that has arrived to handle, until more bytes
    // are needed or the connection has closed. A frame of a bad length or
    // without a type closes the connection.
    void readFrames(FrameReader& frames, const std::function<void(FileFrame::Reader&)>& handle);
    CmdParser* parser() const;
    QHostAddress peerAddress() const;

    QIODevice* socket = nullptr;
    QFile file;

private:
    bool takeReplyRoom(qint64 bytes);
    void countHeldReplies();

    CmdParser* m_parser = nullptr;
    ReplyBudget* m_replyBudget = nullptr;
    // Made with the first text answer.
    std::unique_ptr<ReplyBudget::Share> m_replyShare;
};
