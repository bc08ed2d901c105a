#include "abstractfiletransfercommand.h"

#include "CmdParser/cmdparser.h"
#include "Transfer/commandchannel.h"
#include "Transfer/fileframe.h"
#include "logging.h"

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
    FileFrame::Writer writer(FileFrame::AnswerText);
    writer.payload() << cmd;
    const QByteArray frame = writer.frame();
    if (!takeReplyRoom(frame.size())) {
        closeConnection("replies waiting over their budget");
        return;
    }
    dataSocket->write(frame);
    countHeldReplies();
}

// The command channel's replies and these share one budget: a client that
// sends text requests and never reads their answers holds the server's
// memory as well on either channel.
bool AbstractFileTransferCommand::takeReplyRoom(qint64 bytes)
{
    if (!m_replyBudget)
        return true;
    if (!m_replyShare) {
        // Asked from whichever thread needs the room; closed on this one.
        m_replyShare = m_replyBudget->share([this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (socket->isOpen())
                        closeConnection("replies waiting over their budget");
                },
                Qt::QueuedConnection);
        });
        connect(socket, &QIODevice::bytesWritten, this, &AbstractFileTransferCommand::countHeldReplies);
    }
    return m_replyShare->take(bytes);
}

void AbstractFileTransferCommand::countHeldReplies()
{
    if (m_replyShare)
        m_replyShare->hold(socket->bytesToWrite());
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
        switch (frames.readFrom(socket, &bytes)) {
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
    if (auto* tcp = qobject_cast<QAbstractSocket*>(socket))
        tcp->abort();
    else
        socket->close();
}
