#include "abstractfiletransfercommand.h"

#include "CmdParser/cmdparser.h"
#include "Transfer/commandchannel.h"
#include "Transfer/fileframe.h"
#include "logging.h"
#include "pacedoutput.h"
#include "sessions/sessionregistry.h"

#include <QAbstractSocket>
#include <QTextCodec>

AbstractFileTransferCommand::AbstractFileTransferCommand(QIODevice* socket, QObject* parent)
    : QObject(parent)
    , socket(socket)
{
    connect(socket, &QIODevice::readyRead, this, &AbstractFileTransferCommand::readData, Qt::DirectConnection);
    if (auto* tcp = qobject_cast<QAbstractSocket*>(socket))
        connect(tcp, &QAbstractSocket::disconnected, this, &AbstractFileTransferCommand::slotDisconnected,
                Qt::DirectConnection);
}

AbstractFileTransferCommand::~AbstractFileTransferCommand() = default;

void AbstractFileTransferCommand::setParser(CmdParser* parser)
{
    m_parser = parser;
}

void AbstractFileTransferCommand::setReplyBudget(ReplyBudget* budget)
{
    m_replyBudget = budget;
}

void AbstractFileTransferCommand::setReading(const Reading& reading)
{
    m_reading = reading;
}

void AbstractFileTransferCommand::setPlace(Admission::Place* place)
{
    m_place = place;
}

bool AbstractFileTransferCommand::provenFor(qint64 user)
{
    // What the connection makes the server write is its user's from now on.
    PacedOutput::Scope::becomeUser(user);
    m_provenUser = user;
    return !m_place || m_place->setProven(true, user);
}

QString AbstractFileTransferCommand::refusalOwner() const
{
    return m_provenUser != 0 ? PacedOutput::ofUser(m_provenUser) : PacedOutput::Scope::owner();
}

void AbstractFileTransferCommand::setBusy(bool busy)
{
    if (m_place)
        m_place->setBusy(busy);
}

void AbstractFileTransferCommand::moved(qint64 bytes)
{
    if (m_place && bytes > 0)
        m_place->traffic(bytes);
}

void AbstractFileTransferCommand::transferred(qint64 bytes)
{
    if (m_place && bytes > 0)
        m_place->transferred(bytes);
}

// Told at once, so that the place is never without it between the part
// and its leaving; told again once the part has left, as a slow link takes
// a chunk's last bytes a while and the client asks only once it has them.
// A client that asks while the part before has not left either gains no
// time by it: one that reads nothing cannot keep its place by asking.
void AbstractFileTransferCommand::nextPartDue()
{
    if (!m_place)
        return;
    if (!m_partLeaving)
        m_place->awaitNextPart(true);
    m_partLeaving = socket->bytesToWrite() > 0;
    if (m_partLeaving)
        connect(socket, &QIODevice::bytesWritten, this, &AbstractFileTransferCommand::partWritten,
                Qt::UniqueConnection);
}

void AbstractFileTransferCommand::noPartDue()
{
    m_partLeaving = false;
    if (m_place)
        m_place->awaitNextPart(false);
}

void AbstractFileTransferCommand::partWritten()
{
    if (!m_partLeaving || !m_place || socket->bytesToWrite() > 0)
        return;
    m_partLeaving = false;
    m_place->awaitNextPart(true);
}

CmdParser* AbstractFileTransferCommand::parser() const
{
    return m_parser ? m_parser : CmdParser::instance();
}

QHostAddress AbstractFileTransferCommand::peerAddress() const
{
    auto* tcp = qobject_cast<QAbstractSocket*>(socket);
    return tcp ? tcp->peerAddress() : QHostAddress();
}

void AbstractFileTransferCommand::sendStatus(qint16 code)
{
    socket->write(FileFrame::emptyFrame(code));
}

void AbstractFileTransferCommand::sendTextData(QIODevice* dataSocket, QString cmd)
{
    sendTextBytes(dataSocket, CommandChannel::codec()->fromUnicode(cmd));
}

void AbstractFileTransferCommand::sendTextBytes(QIODevice* dataSocket, const QByteArray& cmd)
{
    // Closed for room, the connection drops the command's later replies.
    if (!dataSocket || !dataSocket->isOpen())
        return;
    PendingAnswer answer;
    // A listing of tens of megabytes would otherwise be there three times
    // over at once: the command's bytes, their frame and the socket's copy.
    if (cmd.size() >= kAnswerPieceBytes) {
        answer.head = FileFrame::textAnswerHead(cmd.size());
        answer.text = cmd;
    } else {
        FileFrame::Writer writer(FileFrame::AnswerText);
        writer.payload() << cmd;
        answer.head = writer.frame();
    }
    if (!takeReplyRoom(answer.head.size() + answer.text.size())) {
        closeConnection("replies waiting over their budget");
        return;
    }
    if (answer.text.isEmpty() && m_pending.empty() && dataSocket == socket) {
        dataSocket->write(answer.head);
        countHeldReplies();
        return;
    }
    m_pending.push_back(std::move(answer));
    connect(socket, &QIODevice::bytesWritten, this, &AbstractFileTransferCommand::answersWritten,
            Qt::UniqueConnection);
    pumpAnswers();
    countHeldReplies();
}

// The next piece once the socket has written nearly all it was given; the
// socket writes from its event loop, so this never runs within itself.
void AbstractFileTransferCommand::pumpAnswers()
{
    while (!m_pending.empty() && socket->isOpen() && socket->bytesToWrite() < kAnswerPieceBytes) {
        PendingAnswer& answer = m_pending.front();
        if (!answer.begun) {
            answer.begun = true;
            socket->write(answer.head);
        }
        const qint64 size = qMin<qint64>(kAnswerPieceBytes, answer.text.size() - answer.sent);
        if (size > 0)
            socket->write(answer.text.constData() + answer.sent, size);
        answer.sent += size;
        if (answer.sent == answer.text.size())
            m_pending.pop_front();
    }
}

void AbstractFileTransferCommand::answersWritten()
{
    pumpAnswers();
    countHeldReplies();
}

void AbstractFileTransferCommand::chargeRepliesTo(qint64 user)
{
    if (ReplyBudget::Share* share = replyShare())
        share->chargeTo(user);
}

std::shared_ptr<ReplyRoom> AbstractFileTransferCommand::replyRoom()
{
    ReplyBudget::Share* share = replyShare();
    return share ? share->room() : nullptr;
}

ReplyBudget::Share* AbstractFileTransferCommand::replyShare()
{
    if (!m_replyBudget)
        return nullptr;
    if (!m_replyShare) {
        // Asked from whichever thread needs the room; closed on this one.
        m_replyShare = m_replyBudget->share(peerAddress(), [this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (socket->isOpen())
                        closeConnection("replies waiting over their budget");
                },
                Qt::QueuedConnection);
        });
        connect(socket, &QIODevice::bytesWritten, this, &AbstractFileTransferCommand::answersWritten,
                Qt::UniqueConnection);
    }
    return m_replyShare.get();
}

// The command channel's replies and these share one budget: a client that
// sends text requests and never reads their answers holds the server's
// memory as well on either channel.
bool AbstractFileTransferCommand::takeReplyRoom(qint64 bytes)
{
    ReplyBudget::Share* share = replyShare();
    return !share || share->take(bytes);
}

// What the socket still holds and every answer behind it.
void AbstractFileTransferCommand::countHeldReplies()
{
    if (!m_replyShare)
        return;
    qint64 held = socket->bytesToWrite();
    for (const PendingAnswer& answer : m_pending)
        held += (answer.begun ? 0 : answer.head.size()) + answer.text.size() - answer.sent;
    m_replyShare->hold(held);
}

bool AbstractFileTransferCommand::readText(QDataStream& stream, QString& text, int maxLength)
{
    stream >> text;
    return stream.status() == QDataStream::Ok && text.size() <= maxLength;
}

void AbstractFileTransferCommand::readFrames(FrameReader& frames,
                                             const std::function<void(FileFrame::Reader&)>& handle)
{
    for (;;) {
        QByteArray bytes;
        const qint64 buffered = socket->bytesAvailable();
        const FrameReader::Status status = frames.readFrom(socket, &bytes);
        moved(buffered - socket->bytesAvailable());
        switch (status) {
        case FrameReader::NeedMore:
            return;
        case FrameReader::BadLength:
        case FrameReader::OverBudget:
            closeConnection("frame length out of bounds");
            return;
        case FrameReader::Complete:
            break;
        }
        FileFrame::Reader frame(bytes);
        if (!frame.isValid()) {
            closeConnection("frame without a type");
            return;
        }
        handle(frame);
        if (!socket->isOpen())
            return;
    }
}

void AbstractFileTransferCommand::closeConnection(const char* reason)
{
    LOG_ERR << "file channel connection closed:" << reason << "peer:" << peerAddress().toString();
    dropConnection();
}

bool AbstractFileTransferCommand::stopIfSessionRemoved(const QString& sessionId)
{
    if (!SessionRegistry::instance()->isEndedByRemoval(sessionId))
        return false;
    closeConnection("the transfer's session ended with its user's removal");
    return true;
}

void AbstractFileTransferCommand::dropConnection()
{
    m_pending.clear();
    if (auto* tcp = qobject_cast<QAbstractSocket*>(socket))
        tcp->abort();
    else
        socket->close();
}
