#pragma once

#include "Transfer/admission.h"
#include "Transfer/framebudget.h"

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

class SOAPItem;

// One SOAP connection, in a thread of its own with blocking socket calls and
// no event loop: it reads one HTTP request and answers the WSDL, the banner
// or the SOAP operation it carries. The first bytes must come within one
// wait, the rest of the exchange and the client's disconnection within
// another; a stop of the server ends the waits at once, and so does a
// newcomer that takes the connection's place, which it may while the request
// has not come whole or once it has been answered. The request's bytes are
// taken from the server's budget, through a share of it, until the thread
// ends; the first FrameBudget::kSmallFrameBytes of each always find room.
// What a peer's requests make the server write is paced per address
// (PacedOutput), each line once a second; its error lines, also across
// their kinds.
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

    // The eight parameters of getDocuments, by name.
    using Parameters = QMap<QString, QString>;

    // requestBudget: shared by the server's connections (not owned); null
    // for none.
    // place: the connection's place on the channel; none for no admission.
    ServerThread(qintptr socketDescriptor, int waitMs, FrameBudget* requestBudget = nullptr,
                 std::shared_ptr<Admission::Place> place = {}, QObject* parent = nullptr);
    ~ServerThread() override;

    // The WSDL, with the tender parts when tender is set; host and port make
    // the service's address.
    static QString wsdl(const QString& host, int port, bool tender);

    // An operation's answer: the status line, the headers (LF-ended, with
    // the body's length in UTF-8 bytes) and the body.
    static QByteArray soapAnswer(const char* statusLine, const QString& body);
    // The SOAP 1.1 envelope, with its XML declaration, around the content
    // of its body.
    static QString soapEnvelope(const QString& content);

    // The service stop, asked from any thread: a request that has not come
    // whole is not waited for, one being answered is answered, and the
    // connection then ends without waiting for its client to close.
    void finishRequest() { m_finishing = true; }

signals:
    void error(QTcpSocket::SocketError socketError);

protected:
    void run() override;

private:
    enum class Read { More, Whole, Refused };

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
    // False when the rows could not be read in time.
    bool findDocuments(const Parameters& parameters, QList<SOAPItem>& items);
    // getLotInfo.
    void getLotInfo(const QDomElement& operation);
    // A read on the SQL command thread, waited for within the connection's
    // wait; false when it failed or did not come in time.
    bool readRows(const QString& sql, const QVariantMap& values, QList<QSqlRecord>* rows);

    // The waits, cut into short steps so a stop is noticed at once.
    bool waitForBytes(const QDeadlineTimer& deadline);
    void waitForWritten(const QDeadlineTimer& deadline);
    void waitForDisconnected(const QDeadlineTimer& deadline);

    void writeAnswer(const QByteArray& answer);
    void writeAndClose(const QByteArray& answer);
    // A SOAP fault with HTTP status 500; client says whose fault it is.
    void writeFault(bool client, const QString& text);

    qintptr socketDescriptor;
    QTcpSocket* socket = nullptr;
    QHash<QString, Handler> operations;
    QByteArray requestData;
    int m_waitMs;
    FrameBudget* m_requestBudget;
    // What requestData has taken from the budget.
    std::unique_ptr<FrameBudget::Share> m_share;
    std::shared_ptr<Admission::Place> m_place;
    // As PeerLimits counts it; kept, as a socket forgets its peer once
    // disconnected.
    QHostAddress m_peer;
    std::atomic_bool m_finishing{false};
};
