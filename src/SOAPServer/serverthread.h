#pragma once

#include "SOAPServer/answerturns.h"
#include "SOAPServer/readerpace.h"
#include "SOAPServer/spoolbudget.h"
#include "Transfer/admission.h"
#include "Transfer/framebudget.h"
#include "Transfer/replybudget.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDomElement>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSqlRecord>
#include <QVariantMap>
#include <QString>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

class AnswerSpool;
class SqlReadCommand;
class SqlTextRows;

// One SOAP connection, in a thread of its own with blocking socket calls and
// no event loop: it reads one HTTP request and answers the WSDL, the banner
// or the SOAP operation it carries. The first bytes must come within one
// wait, the rest of the exchange and the client's disconnection within
// another; a stop of the server ends the waits at once, and so does a
// newcomer that takes the connection's place, which it may while the request
// has not come whole or once it has been answered. A stop drops the answers
// not yet begun (their connections closed), and finishes those being taken at
// the reader's floor or faster. The request's bytes are
// taken from the server's budget, through a share of it, until the thread
// ends; the first FrameBudget::kSmallFrameBytes of each always find room.
// What a peer's requests make the server write is paced per address
// (PacedOutput), each line once a second; its error lines, also across
// their kinds.
//
// An answer goes a piece at a time as the client takes it, and counts as
// answered once the client has had a reader's grace to begin. What the
// client takes (acknowledged, not merely handed to the system) is reported
// to the place as transferred bytes while it keeps the reader's floor
// (ReaderPace), until the system holds nothing of the answer for it: a
// client that reads keeps its place as a moving download does, to its last
// byte, and one that stops or crawls may be taken by a whole request. What
// waits for the client in memory (the unsent rest of an answer held there,
// the piece in the socket's buffer) is charged to the reply budget the other
// channels share; past it the connection holding the most is closed.
// getDocuments waits for its turn to be made (AnswerTurns), reads its rows a
// page at a time and, once their text has grown past what a socket holds,
// spools it to disk (AnswerSpool, within the SpoolBudget) before anything is
// sent, so the count and the length come first and what it holds does not
// grow with the table; no turn or no room within its wait, and it gets the
// busy fault. Its spool gives way by the budget's order: while it is made,
// the answer stops and gets the busy fault; while it is sent, the
// connection is dropped, as a taken place is.
class ServerThread : public QThread
{
    Q_OBJECT

public:
    using Handler = void (ServerThread::*)(const QDomElement& operation);

    // Outside systems send a few KB (getDocuments and getLotInfo take a
    // handful of parameters). A request (header and body) announced or sent
    // larger is refused with a fault and closed: a large body sent just fast
    // enough would otherwise hold a place for minutes.
    static constexpr qint64 kMaxRequestBytes = 64 * 1024;
    // The longest blocking step of a wait: a stop is noticed within it.
    static constexpr int kWaitStepMs = 100;

    // Rows of getDocuments read at a time: what one answer holds in memory
    // while it is built is a page of them.
    static constexpr int kPageRows = 256;
    // An answer is handed to the socket a piece at a time, the next once the
    // network has taken the one before.
    static constexpr qint64 kPieceBytes = 64 * 1024;
    // What the system holds for the client in its socket, beside the piece
    // in the server's buffer: enough for a fast network (the system doubles
    // it), and what an answer the client does not read keeps there at most.
    // An answer no larger is made in memory: no spool, no disk.
    static constexpr int kSendBufferBytes = 256 * 1024;

    // The eight parameters of getDocuments, by name.
    using Parameters = QMap<QString, QString>;

    struct Limits
    {
        // Each of the connection's waits.
        int waitMs = 30000;
        // Shared by the server's connections (not owned); null for none.
        FrameBudget* requestBudget = nullptr;
        ReplyBudget* replyBudget = nullptr;
        int pageRows = kPageRows;
        qint64 pieceBytes = kPieceBytes;
        int waitStepMs = kWaitStepMs;
        // Where getDocuments spools its answers: a folder on the data disk,
        // which the start empties.
        QString spoolFolder;
        // Shared by the server's connections (not owned); null for none.
        AnswerTurns* turns = nullptr;
        SpoolBudget* spoolBudget = nullptr;
        // The text of getDocuments' items kept in memory before a spool.
        qint64 inMemoryBytes = kSendBufferBytes;
        ReaderPace::Bounds readerPace;
    };

    // place: the connection's place on the channel; none for no admission.
    ServerThread(qintptr socketDescriptor, const Limits& limits, std::shared_ptr<Admission::Place> place = {},
                 QObject* parent = nullptr);
    ~ServerThread() override;

    // The WSDL, with the tender parts when tender is set; host and port make
    // the service's address.
    static QString wsdl(const QString& host, int port, bool tender);

    // An operation's answer: the status line, the headers (LF-ended, with
    // the body's length in UTF-8 bytes) and the body.
    static QByteArray soapAnswer(const char* statusLine, const QString& body);
    // The status line and the headers of an answer whose body has
    // bodyBytes bytes, with the empty line that ends them.
    static QByteArray soapHeader(const char* statusLine, qint64 bodyBytes);
    // The SOAP 1.1 envelope, with its XML declaration, around the content
    // of its body: soapEnvelopeStart(), the content, soapEnvelopeEnd().
    static QString soapEnvelope(const QString& content);
    static QString soapEnvelopeStart();
    static QString soapEnvelopeEnd();

    // The service stop, asked from any thread: a request that has not come
    // whole is not waited for, nor an answer not begun (the server wakes the
    // turns and the spool's budget), one being taken at the reader's floor
    // is finished, and the connection then ends without waiting for its
    // client to close.
    void finishRequest() { m_finishing = true; }

signals:
    void error(QTcpSocket::SocketError socketError);

protected:
    void run() override;

private:
    enum class Read { More, Whole, Refused };
    // How the making of getDocuments' answer ended.
    enum class Made { Whole, Ended, NoRoom, TimedOut, TooLarge, GaveWay, Failed };
    // getDocuments' items: in memory, or spooled once they grew past it.
    struct Items
    {
        QByteArray text;
        std::unique_ptr<AnswerSpool> spool;
        qint64 count = 0;
    };

    // Appends what has arrived.
    Read readRequest();
    void answer();
    void refuseTooLarge();
    void refuseOverBudget();
    void slotRead();
    QDomElement findOperation(QDomElement element) const;
    bool dispatch(const QDomElement& operation);

    // getDocuments (serverthread_getdocuments.cpp).
    void getDocuments(const QDomElement& operation);
    // The items of the rows selected, a page at a time, each spooled page
    // within the spool's budget, all by deadline.
    Made findDocuments(const Parameters& parameters, Items* items, const QDeadlineTimer& deadline);
    // Moves what items holds in memory to a spool of its own, charged.
    Made spoolItems(Items* items, const QDeadlineTimer& deadline);
    Made chargePage(qint64 bytes, const QDeadlineTimer& deadline);
    // getLotInfo.
    void getLotInfo(const QDomElement& operation);
    // A read on the SQL command thread, waited for until deadline at most;
    // false when it failed or did not come in time.
    bool readRows(const QString& sql, const QVariantMap& values, QList<QSqlRecord>* rows,
                  const QDeadlineTimer& deadline);
    bool readTextRows(const QString& sql, const QVariantMap& values, SqlTextRows* rows,
                      const QDeadlineTimer& deadline);
    // Queues read and waits for it until deadline at most. False when it did
    // not come in time: it is then given up, and no longer the caller's.
    bool awaitRead(SqlReadCommand* read, const QDeadlineTimer& deadline);
    // awaitRead, then what take reads of it into *rows.
    template <typename Command, typename Rows, typename Take>
    bool readInto(Command* read, Rows* rows, Take take, const QDeadlineTimer& deadline);

    // The waits, cut into short steps so a stop is noticed at once.
    bool waitForBytes(const QDeadlineTimer& deadline);
    void waitForDisconnected(const QDeadlineTimer& deadline);
    // One step of those waits, for the client's bytes or its close; ended
    // at once by wake().
    void waitForReadable(const QDeadlineTimer& deadline);
    // Ends the connection's waits: a newcomer has taken its place, or
    // another connection's bytes its room in a budget. Its descriptors come
    // back to the newcomers as soon as the thread ends.
    void wake();
    // Ends the waits of its socket and its reads only.
    void interruptWaits();
    // The spool's budget took its charge back: dropped if it is being sent
    // (the budget's lock is held: it must not be called back).
    void spoolTaken(SpoolBudget::Stage stage);
    bool spoolTakenBack() const { return m_spoolCharge && m_spoolCharge->takenBack(); }

    // Sends head, then what spool holds (none: nothing), then tail, a piece
    // at a time as the client takes them, and returns once the client has
    // taken all of it. False when the connection was dropped before: taken
    // for a newcomer, closed for the reply budget's room, stopped while its
    // client crawled, or the client took nothing for a wait.
    bool sendAnswer(const QByteArray& head, AnswerSpool* spool = nullptr, const QByteArray& tail = {});
    // The next piece of an answer, from where sent has come to; what it
    // takes from the spool leaves the spool's budget.
    QByteArray nextPiece(const QByteArray& head, AnswerSpool* spool, const QByteArray& tail, qint64 sent);
    // The client has taken nowTaken bytes of the answer in all (*taken
    // before).
    void tookMore(qint64 nowTaken, qint64* taken, QDeadlineTimer* stalled, ReaderPace* pace);
    // What waits for the client in memory, for the reply budget.
    void holdUnsent(qint64 inMemory);
    // The answer is past its reader's grace, or taken whole: the request
    // counts as answered.
    void answerHandedOver();
    // Bytes the system still holds for the client, unsent or not taken.
    qint64 heldBySystem() const;
    // Closed at once, with a reset: the system keeps nothing for it.
    void dropConnection();
    void writeAnswer(const QByteArray& answer);
    void writeAndClose(const QByteArray& answer);
    // A SOAP fault with HTTP status 500; client says whose fault it is.
    void writeFault(bool client, const QString& text);
    // The fault that says the server is busy, and a paced line of why.
    void answerBusy(const char* why);
    // The fault of an answer larger than the whole spool's budget.
    void refuseLargeAnswer();
    // What the client of an answer not made is told, and the line of why.
    void refuseAnswer(Made made, SpoolBudget::Claim takenFor);
    // The busy fault of an answer that found no room, with what holds it.
    void answerBusyForRoom();
    // The paced line of a reader dropped for room.
    void logReaderTakenBack(SpoolBudget::Claim takenFor);
    // The stop, or the connection let go: work not begun is not begun.
    bool ended() const { return m_finishing || isInterruptionRequested(); }

    qintptr socketDescriptor;
    QTcpSocket* socket = nullptr;
    QHash<QString, Handler> operations;
    QByteArray requestData;
    Limits m_limits;
    // What requestData has taken from the budget.
    std::unique_ptr<FrameBudget::Share> m_share;
    // What waits for the client, from the reply budget.
    std::unique_ptr<ReplyBudget::Share> m_replyShare;
    // What getDocuments' answer holds of the spool's budget while it is
    // made and sent.
    std::unique_ptr<SpoolBudget::Charge> m_spoolCharge;
    std::shared_ptr<Admission::Place> m_place;
    // As PeerLimits counts it; kept, as a socket forgets its peer once
    // disconnected.
    QHostAddress m_peer;
    std::atomic_bool m_finishing{false};
    // Taken for a newcomer, or closed for the reply budget's room: what the
    // system still holds for it is dropped with it.
    std::atomic_bool m_letGo{false};
    // The socket's descriptor while waitForReadable polls it, else -1: wake()
    // shuts its reading, which ends the poll, and only while nothing else
    // can close it.
    std::mutex m_pollMutex;
    int m_polling = -1;
};
