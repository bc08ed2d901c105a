#pragma once

#include "Transfer/admission.h"
#include "Transfer/fileframe.h"
#include "Transfer/framereader.h"
#include "Transfer/replybudget.h"

#include <QDataStream>
#include <QFile>
#include <QHostAddress>
#include <QIODevice>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

class CmdParser;
class RequestReaders;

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
    // A text answer of this many bytes or more goes to the socket after the
    // head of its frame, a piece of this size at a time as the socket
    // writes: never copied whole into a frame or the socket's buffer.
    static constexpr int kAnswerPieceBytes = 1024 * 1024;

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
    // owned); none for no bound. Its replies are charged to the
    // connection's address until the command names their user.
    void setReplyBudget(ReplyBudget* budget);

    // How the requests a connection carries in its opening frame are read
    // (none of them owned): on the reader threads the servers share (none:
    // on the connection's thread), their bytes counted by the opening frame's
    // reader until their trees have gone.
    struct Reading
    {
        RequestReaders* readers = nullptr;
        FrameReader* opening = nullptr;
    };
    void setReading(const Reading& reading);

    // The connection's place on the channel (not owned; it outlives the
    // command); none without an admission. The command proves it once it
    // has found the live session its request names, and tells it what it
    // moves and while a change of it runs.
    void setPlace(Admission::Place* place);

    // Writes the frame [count 2][code].
    void sendStatus(qint16 code);

    // Whether work of the command is under way that must end whole, also
    // once its connection has closed: the connection's thread stays for it,
    // and the command emits transferFinished() when it is done.
    virtual bool keepsThread() const { return false; }
    // Text answers wait to be handed to the socket.
    bool hasAnswersToWrite() const { return !m_pending.empty(); }

signals:
    // The connection is over; the connection's thread ends on it.
    void transferFinished();
    // The work that kept the thread has ended (keepsThread() is false now).
    void workEnded();

public slots:
    // Bytes arrived after the opening frame.
    virtual void readData() = 0;
    // The client went away.
    virtual void slotDisconnected() = 0;
    // Writes the text answer [count][4][text in CP1251] to dataSocket: the
    // receiver of the reply signal of the commands this one runs. An answer
    // the reply budget has no room for closes the connection instead.
    void sendTextData(QIODevice* dataSocket, QString cmd);
    // The same for an answer already in CP1251. A large one, and any behind
    // it, wait their turn and go out in pieces.
    void sendTextBytes(QIODevice* dataSocket, const QByteArray& cmd);

protected:
    // A text of at most maxLength characters; false for a longer one or one
    // the frame does not hold whole.
    static bool readText(QDataStream& stream, QString& text, int maxLength = kMaxShortText);
    // Logs why and drops the connection; slotDisconnected follows.
    void closeConnection(const char* reason);
    // A transfer stops once its user's removal has ended its session: the
    // connection is dropped, as closeConnection does. True when it was.
    bool stopIfSessionRemoved(const QString& sessionId);
    // The same for a caller that has logged why.
    void dropConnection();
    // Hands every whole frame that has arrived to handle, until more bytes
    // are needed or the connection has closed. A frame of a bad length or
    // without a type closes the connection.
    void readFrames(FrameReader& frames, const std::function<void(FileFrame::Reader&)>& handle);
    CmdParser* parser() const;
    const Reading& reading() const { return m_reading; }
    QHostAddress peerAddress() const;
    // The text answers are charged to this user (the session's) from now
    // on.
    void chargeRepliesTo(qint64 user);
    // The request named a live session of this user: the connection is
    // proven, and charged to him on the channel; what it makes the server
    // write is no longer paced by its address. False when he holds his
    // cap of the channel and none of it may go (each busy): the connection
    // stays unproven, and the caller refuses the request as it refuses one
    // the user may not make.
    bool provenFor(qint64 user);
    // Whose refusals the connection's are, for PacedOutput::Scope: its
    // user's once a request has named his live session, else the thread's
    // owner (its address, until then).
    QString refusalOwner() const;
    // A request of the connection is being handled (a change made whole,
    // then answered): its place is not taken for a newcomer meanwhile.
    void setBusy(bool busy);
    // Bytes read from the connection, or written to the network past the
    // socket's buffer; those the socket writes from its buffer are counted
    // as it writes them.
    void moved(qint64 bytes);
    // Of those, a file's bytes (chunks sent or received): while they move,
    // the connection keeps its place, proven or not.
    void transferred(qint64 bytes);
    // A part of the transfer has been written (a download's header or
    // chunk, an upload's go-ahead) and its client is to ask the next: the
    // connection keeps its place meanwhile, for Admission::kNextPartGraceMs
    // from now (unless the part before is still in the socket's buffer) and
    // again from when the part has left it.
    void nextPartDue();
    // No part is awaited any more: the last has been sent, or the client
    // has begun to send the next.
    void noPartDue();
    // What the commands this one runs take from while they build their
    // answers; null without a budget.
    std::shared_ptr<ReplyRoom> replyRoom();

    QIODevice* socket = nullptr;
    QFile file;

private:
    // A text answer behind the ones before it: the head of its frame (the
    // whole frame of a small one), then its text.
    struct PendingAnswer
    {
        QByteArray head;
        QByteArray text;
        bool begun = false;
        qint64 sent = 0;
    };

    ReplyBudget::Share* replyShare();
    bool takeReplyRoom(qint64 bytes);
    void pumpAnswers();
    void answersWritten();
    void countHeldReplies();
    void partWritten();

    CmdParser* m_parser = nullptr;
    ReplyBudget* m_replyBudget = nullptr;
    Admission::Place* m_place = nullptr;
    qint64 m_provenUser = 0;
    // The part due last is still in the socket's buffer.
    bool m_partLeaving = false;
    Reading m_reading;
    // Made when first asked for: the first text answer, or the command
    // that will answer.
    std::unique_ptr<ReplyBudget::Share> m_replyShare;
    std::deque<PendingAnswer> m_pending;
};
