#include "datatransfer.h"

#include "Transfer/UpdateCommand/checkupdatecommand.h"
#include "Transfer/UpdateCommand/checkupdatetemplatescommand.h"
#include "Transfer/UpdateCommand/sendupdatecommand.h"
#include "Transfer/UpdateCommand/sendupdatetemplatescommand.h"
#include "Transfer/abstractfiletransfercommand.h"
#include "Transfer/copydoccommand.h"
#include "Transfer/fileframe.h"
#include "Transfer/finddoccommand.h"
#include "Transfer/filereceiver.h"
#include "Transfer/filesenderbysessionid.h"
#include "Transfer/filesenderwithxml.h"
#include "Transfer/socketwrite.h"
#include "Transfer/textdatacommand.h"
#include "logging.h"
#include "pacedoutput.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QTcpSocket>
#include <QTimer>

namespace {

using CommandMaker = AbstractFileTransferCommand* (*)(QIODevice* socket);

template <typename CommandClass>
AbstractFileTransferCommand* make(QIODevice* socket)
{
    return new CommandClass(socket);
}

// The command of each opening frame type; a type missing here is refused.
const QHash<qint16, CommandMaker>& commandMakers()
{
    static const QHash<qint16, CommandMaker> makers{
        {DataTransfer::Download, &make<FileSenderBySessionId>},
        {DataTransfer::Upload, &make<FileReceiver>},
        {DataTransfer::TextRequest, &make<TextDataCommand>},
        {DataTransfer::CopyDoc, &make<FileCopier>},
        {DataTransfer::FindDoc, &make<FindDocCommand>},
        {DataTransfer::DownloadWithTracking, &make<FileSenderWithXml>},
        {DataTransfer::CheckUpdate, &make<CheckUpdateCommand>},
        {DataTransfer::SendUpdate, &make<SendUpdateCommand>},
        {DataTransfer::CheckUpdateKL, &make<CheckUpdateCommandKL>},
        {DataTransfer::SendUpdateKL, &make<SendUpdateCommandKL>},
        {DataTransfer::CheckUpdateTemplates, &make<CheckUpdateTemplatesCommand>},
        {DataTransfer::SendUpdateTemplates, &make<SendUpdateTemplatesCommand>},
    };
    return makers;
}

} // namespace

DataTransfer::DataTransfer(qintptr socketDescriptor, const Limits& limits, std::shared_ptr<Admission::Place> place,
                           QObject* parent)
    : QThread(parent)
    , socketDescriptor(socketDescriptor)
    , m_limits(limits)
    , m_place(std::move(place))
{
}

DataTransfer::~DataTransfer() = default;

void DataTransfer::setParser(CmdParser* parser)
{
    m_parser = parser;
}

void DataTransfer::run()
{
    QTcpSocket connection;
    if (!connection.setSocketDescriptor(socketDescriptor)) {
        LOG_ERR << "error" << connection.errorString();
        return;
    }
    socket = &connection;
    // Until the connection proves itself with a live session, what it makes
    // the server write is its address's, paced per address.
    const PacedOutput::Scope paced(PacedOutput::ofPeer(connection.peerAddress()));
    {
        QMutexLocker lock(&m_finishMutex);
        // A stop before the thread began: no request of it is under way.
        if (m_finishAsked)
            return;
        m_events = &connection;
    }
    connection.setReadBufferSize(kReadBufferSize);
    std::unique_ptr<FrameBudget::Share> share;
    if (m_limits.openingBudget) {
        // Asked from another connection's thread, with the budget's lock
        // held: the close is made on this one.
        share = m_limits.openingBudget->share(connection.peerAddress(), [this, target = &connection] {
            QMetaObject::invokeMethod(
                target, [this] { closeForRoom(); }, Qt::QueuedConnection);
        });
    }
    m_frames = std::make_unique<FrameReader>(FileFrame::kByteOrder, std::move(share));
    // A text request is handled while its frame is in memory.
    m_frames->setHoldsFrame(true);
    connect(&connection, &QIODevice::readyRead, this, &DataTransfer::readData, Qt::DirectConnection);
    connect(&connection, &QAbstractSocket::disconnected, this, &DataTransfer::slotDisconnected,
            Qt::DirectConnection);
    if (m_place) {
        // Asked on the listener's thread, with the admission's lock held.
        m_place->setTake([this, target = &connection] {
            QMetaObject::invokeMethod(
                target, [this] { closeForNewcomer(); }, Qt::QueuedConnection);
        });
        // A change under way is made whole without its client, and holds no
        // place meanwhile.
        connect(&connection, &QAbstractSocket::disconnected, this, [this] { m_place->leaveWithWork(); },
                Qt::DirectConnection);
        // What the peer has taken of the socket's buffer, a transfer's
        // (a download's chunks, the answers it reads); the bytes read, and
        // those written past the buffer, are told by their readers and
        // writers.
        connect(&connection, &QIODevice::bytesWritten, this, [this](qint64 bytes) { m_place->transferred(bytes); },
                Qt::DirectConnection);
    }

    // Any traffic either way keeps the connection; silence past the limit
    // closes it. A change under way is made whole all the same: its command
    // keeps the thread, whose event loop carries its work, and ends it once
    // it has finished.
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(m_limits.idleTimeoutMs);
    connect(&connection, &QIODevice::readyRead, &idle, qOverload<>(&QTimer::start));
    connect(&connection, &QIODevice::bytesWritten, &idle, qOverload<>(&QTimer::start));
    connect(&idle, &QTimer::timeout, &connection, [this] {
        LOG_ERR << "file channel connection idle too long, closed; peer:" << socket->peerAddress().toString();
        endConnection();
    });
    idle.start();

    // A slot of the server is held from the connection on: a peer that
    // never sends, or sends its opening frame a byte at a time, gives it
    // back after a bounded time.
    QTimer opening;
    opening.setSingleShot(true);
    connect(&opening, &QTimer::timeout, this, &DataTransfer::openingTimedOut, Qt::DirectConnection);
    opening.start(m_limits.openingWaitMs);
    m_opening = &opening;

    exec();
    flushAnswers();

    {
        QMutexLocker lock(&m_finishMutex);
        m_events = nullptr;
    }
    if (m_place)
        m_place->setTake({});
    m_opening = nullptr;
    // The command goes first: it may still use the socket as it ends.
    command.reset();
    m_frames.reset();
    socket = nullptr;
}

void DataTransfer::readData()
{
    const bool begun = m_frames->pendingBytes() > 0;
    const qint64 available = socket->bytesAvailable();
    QByteArray frame;
    const FrameReader::Status status = m_frames->readFrom(socket, &frame);
    // A whole frame proves nothing: its command proves the connection once
    // it has found the live session the frame names.
    if (m_place && available > socket->bytesAvailable())
        m_place->traffic(available - socket->bytesAvailable());
    switch (status) {
    case FrameReader::NeedMore:
        if (!begun && m_frames->pendingBytes() > 0)
            m_opening->start(m_limits.openingTimeoutMs);
        return;
    case FrameReader::BadLength:
        closeSocket("frame length out of bounds");
        return;
    case FrameReader::OverBudget:
        closeForBudget(m_frames->share()->refusal());
        return;
    case FrameReader::Complete:
        break;
    }
    m_opening->stop();
    if (m_place)
        m_place->requestCame();
    // From here on the connection belongs to the command.
    disconnect(socket, &QIODevice::readyRead, this, &DataTransfer::readData);
    disconnect(socket, &QAbstractSocket::disconnected, this, &DataTransfer::slotDisconnected);
    dispatch(frame);
    // Once its command has proven it, or is finding out: a frame that named
    // no live session got what it came for, and whatever it moves from here
    // on, at any rate, keeps no place for it. A user's request is answered
    // by its transfer.
    if (m_place)
        m_place->requestAnswered();
    frame.clear();
    m_frames->releaseFrame();
}

void DataTransfer::dispatch(QByteArray bytes)
{
    FileFrame::Reader frame(bytes);
    if (!frame.isValid()) {
        closeSocket("frame without a type");
        return;
    }
    frameType = frame.type();
    frameSize = bytes.size();
    if (frameType == Echo) {
        answerEcho();
        return;
    }
    const CommandMaker maker = commandMakers().value(frameType);
    if (!maker) {
        LOG_ERR << "unknown command:" << frameType;
        socket->close();
        quit();
        return;
    }
    command.reset(maker(socket));
    command->setPlace(m_place.get());
    command->setParser(m_parser);
    command->setReplyBudget(m_limits.replyBudget);
    command->setReading({m_limits.requestReaders, m_frames.get()});
    connect(command.get(), &AbstractFileTransferCommand::transferFinished, this, &QThread::quit,
            Qt::DirectConnection);
    command->execute(frame.payload());
    // Bytes the client sent behind the opening frame raise no readyRead of
    // their own.
    if (socket->isOpen() && socket->bytesAvailable() > 0)
        command->readData();
}

void DataTransfer::answerEcho()
{
    socket->write(FileFrame::emptyFrame(Echo));
    socket->waitForBytesWritten(kEchoWriteMs);
    socket->disconnectFromHost();
    quit();
}

void DataTransfer::closeSocket(const char* reason)
{
    LOG_ERR << "file channel connection closed:" << reason << "peer:" << socket->peerAddress().toString();
    socket->abort();
    quit();
}

void DataTransfer::closeForBudget(FrameBudget::Refusal refusal)
{
    LOG_ERR_PACED(PacedOutput::ofPeer(socket->peerAddress()),
                  QStringLiteral("file server: opening frames over their budget"))
        << "file channel connection closed:"
        << (refusal == FrameBudget::Refusal::ClosedForRoom
                ? "opening frames under way over their budget, the connection holding the most closed"
                : "opening frames under way over their budget")
        << "peer:" << socket->peerAddress().toString();
    socket->abort();
    quit();
}

// Another connection took this one's room. A frame that came whole meanwhile
// is handled; the connection belongs to its command.
void DataTransfer::closeForRoom()
{
    if (frameType != 0 || socket->state() != QAbstractSocket::ConnectedState)
        return;
    closeForBudget(FrameBudget::Refusal::ClosedForRoom);
}

// The admission has written the line and counted the place as free: the
// connection closes at whatever stage it is, its transfer begun or not. A
// change that runs at once (an upload's file command, a copy) is busy and
// never taken; one that runs on (a text request's) is made whole without
// its client. A client always gets the answer to a request it sent whole
// (a frame naming no live session is answered too): the connection reads
// nothing more and closes once what it was answered has gone to the
// network, waited for here, on its own thread, within a bound.
void DataTransfer::closeForNewcomer()
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    flushAnswers();
    endConnection();
}

// The place goes at once; the thread stays while the command's work goes on.
void DataTransfer::endConnection()
{
    if (m_place)
        m_place->leaveWithWork();
    SocketWrite::dropUnread(socket);
    socket->abort();
    if (!command || !command->keepsThread())
        quit();
}

// The stop's last close ends the thread even while its command is answering
// (a copy it stopped and undid), and so does a newcomer taking the place: the
// answer still goes before the connection closes, within a bound.
void DataTransfer::flushAnswers()
{
    const QDeadlineTimer deadline(m_limits.lastAnswerMs);
    while (socket->state() == QAbstractSocket::ConnectedState
           && (socket->bytesToWrite() > 0 || (command && command->hasAnswersToWrite())) && !deadline.hasExpired()) {
        if (!socket->waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
            return;
    }
}

void DataTransfer::openingTimedOut()
{
    closeSocket(m_frames->pendingBytes() > 0 ? "opening frame not whole in time" : "no opening frame in time");
}

void DataTransfer::slotDisconnected()
{
    quit();
}

void DataTransfer::finishRequest()
{
    QMutexLocker lock(&m_finishMutex);
    m_finishAsked = true;
    if (m_events)
        QMetaObject::invokeMethod(
            m_events, [this] { finishOnThread(); }, Qt::QueuedConnection);
}

// A stop that comes right after the last bytes of an upload reaches the
// thread before the socket has told of them: what has come is taken first,
// so a request that came whole runs and is answered.
void DataTransfer::finishOnThread()
{
    if (!command) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->abort();
        quit();
        return;
    }
    if (socket->state() == QAbstractSocket::ConnectedState && !command->keepsThread())
        socket->waitForReadyRead(0);
    connect(socket, &QIODevice::bytesWritten, this, &DataTransfer::closeOnceAnswered, Qt::DirectConnection);
    connect(command.get(), &AbstractFileTransferCommand::workEnded, this, &DataTransfer::closeOnceAnswered,
            Qt::DirectConnection);
    closeOnceAnswered();
}

// A client that has left is not waited for; its change is made whole all
// the same, keeping the thread (keepsThread).
void DataTransfer::closeOnceAnswered()
{
    if (command && command->keepsThread())
        return;
    const bool connected = socket->state() == QAbstractSocket::ConnectedState;
    if (connected && (socket->bytesToWrite() > 0 || (command && command->hasAnswersToWrite())))
        return;
    if (connected)
        socket->abort();
    quit();
}
