#pragma once

#include "CmdParser/cmdparser.h"
#include "Transfer/abstractserver.h"
#include "Transfer/framereader.h"

#include <QHash>
#include <QIODevice>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <memory>

class QTcpSocket;

// The command channel. Each connection's bytes are cut into request frames;
// each request is read by the command parser, its command runs on the main
// thread, and every reply it emits goes back on the same connection, in
// order. Requests that arrive in pieces or together are all answered.
//
// A request of kParseOnWorkerBytes or more is read (decoded, scanned and
// parsed into its tree) on a worker, as the largest take seconds; its
// connection's next request waits until its command has run, while the
// other connections are served.
//
// No slot waits on a socket: a reply goes to the network as far as it takes
// it at once, the rest is written by the event loop, so one client that
// stops reading never holds up the others. A connection is closed when its
// peer announces a request longer than kMaxFrameLength, or when more than
// kMaxPendingReplyBytes of earlier replies still wait for it to read.
class LocalServer : public AbstractServer
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxPendingReplyBytes = 64 * 1024 * 1024;
    // What a connection takes from the network before its slot reads it.
    static constexpr qint64 kReadBufferSize = 1024 * 1024;
    // Below this a request is read at once: its tree takes a few
    // milliseconds at most.
    static constexpr int kParseOnWorkerBytes = 64 * 1024;

    explicit LocalServer(QObject* parent = nullptr);
    ~LocalServer() override;

    // AbstractServer::start, then accepts connections. Once per server.
    bool start(quint16 port);
    // Drops every connection; a request under way is discarded. The service
    // stop calls it after close().
    void closeConnections();

    // The server asks CmdParser::instance() unless a test hands in a parser
    // of its own (not owned).
    void setParser(CmdParser* parser);
    // A lower bound for tests.
    void setMaxPendingReplyBytes(qint64 bytes);

public slots:
    void slotNewConnection();
    void slotReadClient();
    // Sends one reply frame; the receiver of every command's signalSendCmd.
    // A socket that is no longer connected gets nothing.
    void slotSendToClient(QIODevice* socket, QString text);
    void slotCloseSocket();

private:
    void readClient(QTcpSocket* socket);
    void readOnWorker(QTcpSocket* socket, const QByteArray& body);
    void runReadRequest(const QPointer<QTcpSocket>& connection, std::shared_ptr<CmdParser::Request> request);
    void runRequest(QTcpSocket* socket, const CmdParser::Request& request);
    void dropConnection(QTcpSocket* socket);
    CmdParser* parser() const;

    // The frames under way, per connection.
    QHash<QIODevice*, FrameReader> m_clients;
    // The connections whose request is being read on a worker.
    QSet<QIODevice*> m_reading;
    QThreadPool m_readers;
    CmdParser* m_parser = nullptr;
    qint64 m_maxPendingReplyBytes = kMaxPendingReplyBytes;
};
