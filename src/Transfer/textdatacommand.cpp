#include "textdatacommand.h"

#include "CmdCreator/cmdcreator.h"
#include "CmdParser/rootsession.h"
#include "Commands/command.h"
#include "Commands/commandframe.h"
#include "Transfer/fileframe.h"
#include "Transfer/framebudget.h"
#include "Transfer/framereader.h"
#include "Transfer/peerlimits.h"
#include "Transfer/refusallog.h"
#include "Transfer/requestreaders.h"
#include "logging.h"
#include "pacedoutput.h"
#include "requestlog.h"
#include "sessions/sessionregistry.h"

#include <QAbstractSocket>
#include <QBuffer>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QtEndian>

#include <memory>

static_assert(FileFrame::kByteOrder == QDataStream::BigEndian, "the text is read in place as big-endian");

// The request's text where the opening frame holds it: a 32-bit byte count
// (all ones for a null text), then UTF-16, big-endian. Looked at in place, so
// a request refused before it is read costs no copy of it.
class TextDataCommand::FrameText
{
public:
    // The frame the stream reads, from the stream's position on: shared, not
    // copied, as the stream reads a frame reader's frame from a buffer.
    FrameText() = default;
    explicit FrameText(QDataStream& opening)
    {
        qint64 at = 0;
        if (auto* buffer = qobject_cast<QBuffer*>(opening.device())) {
            m_frame = buffer->data();
            at = buffer->pos();
        } else {
            m_frame = opening.device()->readAll();
        }
        if (m_frame.size() - at < qint64(sizeof(quint32)))
            return;
        const quint32 bytes = qFromBigEndian<quint32>(m_frame.constData() + at);
        m_at = at + qint64(sizeof(quint32));
        m_size = m_frame.size() - at;
        if (bytes == 0xffffffff) {
            m_whole = true;
            return;
        }
        if (bytes % 2 != 0 || bytes > quint64(m_frame.size() - m_at) || bytes / 2 > quint32(kMaxRequestText))
            return;
        m_length = int(bytes / 2);
        m_whole = true;
    }

    // The frame holds the whole text.
    bool isWhole() const { return m_whole; }
    // Bytes from the text's count to the frame's end.
    qint64 size() const { return m_size; }
    int length() const { return m_length; }
    QChar operator()(int i) const
    {
        return QChar(qFromBigEndian<quint16>(m_frame.constData() + m_at + 2 * qint64(i)));
    }
    QString read() const
    {
        QString text(m_length, Qt::Uninitialized);
        qFromBigEndian<quint16>(m_frame.constData() + m_at, m_length, text.data());
        return text;
    }

private:
    QByteArray m_frame;
    qint64 m_at = 0;
    qint64 m_size = 0;
    int m_length = 0;
    bool m_whole = false;
};

TextDataCommand::TextDataCommand(QIODevice* socket, QObject* parent)
    : AbstractFileTransferCommand(socket, parent)
{
}

// The read hands its request to this object's event queue: the tree goes
// with those events, before its frame counts as given back.
TextDataCommand::~TextDataCommand()
{
    if (m_reading) {
        reading().readers->endWorkOf(this);
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    }
    giveBackFrame();
}

void TextDataCommand::execute(QDataStream& opening)
{
    const FrameText text(opening);
    if (!text.isWhole()) {
        closeConnection("malformed text request");
        return;
    }
    if (text.size() > FrameBudget::kSmallFrameBytes && !admitLarge(text))
        return;
    if (text.size() >= RequestReaders::kLargeRequestBytes && reading().readers) {
        readOnThreads(text);
        return;
    }
    const QString request = text.read();
    run(CmdParser::readRequest(request, peerAddress()), Utils::requestTextForLog(request));
}

// A client's text request is a few KiB: a larger one is read only for the
// live session its root names, found in the frame's bytes as they are,
// wherever the root's start tag puts it (a request's lists travel in
// attributes of its root). One of a session that has ended is answered as
// the command frame answers it, from the id alone; one that names none is
// closed unread.
bool TextDataCommand::admitLarge(const FrameText& text)
{
    const QString sessionId = RootSession::idIn(text, text.length());
    if (sessionId.isEmpty()) {
        refuseWithoutSession();
        return false;
    }
    const SessionRegistry::SessionUse use = SessionRegistry::instance()->useSession(sessionId);
    if (!use.live) {
        answerSessionEnded(use.displaced);
        return false;
    }
    // Its user at his cap, each of his places busy: closed unread (the
    // admission has written the line), as it would hold a reader for him.
    if (!provenFor(use.user.id)) {
        dropConnection();
        return false;
    }
    return true;
}

// As the command channel closes a connection that sends more than a login
// before it has logged in: the requests of peers that have proven nothing
// are never read into trees.
void TextDataCommand::refuseWithoutSession()
{
    int skipped = 0;
    if (!reading().refusals || reading().refusals->mayWrite(&skipped))
        LOG_ERR << "file channel connection closed: a text request over" << FrameBudget::kSmallFrameBytes
                << "bytes without a live session; peer:" << PeerLimits::key(peerAddress()).toString()
                << "; closed since the last such line:" << skipped;
    dropConnection();
}

// Its client logs in again and sends the request anew; the connection
// carries no more.
void TextDataCommand::answerSessionEnded(bool replaced)
{
    int skipped = 0;
    if (!reading().refusals || reading().refusals->mayWrite(&skipped))
        LOG_ERR << "file channel text request over" << FrameBudget::kSmallFrameBytes
                << "bytes of a session not live answered and closed; peer:"
                << PeerLimits::key(peerAddress()).toString() << "; closed since the last such line:" << skipped;
    sendTextData(socket, CmdCreator::sessionNotFound(replaced));
    if (auto* tcp = qobject_cast<QAbstractSocket*>(socket))
        tcp->disconnectFromHost();
    else
        socket->close();
}

// The read runs on another thread and comes back through this thread's event
// loop, which the command keeps meanwhile: the connection's thread is
// never held, and a client that leaves still has its request made.
void TextDataCommand::readOnThreads(const FrameText& text)
{
    m_reading = true;
    setBusy(true);
    if (FrameReader* opening = reading().opening) {
        m_frameBudget = opening->share() ? opening->share()->budget() : nullptr;
        m_frameBytes = opening->takeHeldFrame();
    }
    // Made on the reader thread, read here once the request has come.
    auto shown = std::make_shared<QString>();
    reading().readers->read(
        this,
        [text = FrameText(text), shown]() mutable {
            QString request = text.read();
            // The frame goes before the tree is built.
            text = FrameText();
            *shown = Utils::requestTextForLog(request);
            return request;
        },
        peerAddress(),
        [this, shown](RequestReaders::Request request) {
            QMetaObject::invokeMethod(
                this,
                [this, shown, request = std::move(request)]() mutable {
                    m_reading = false;
                    run(*request, *shown);
                    request.reset();
                    giveBackFrame();
                    if (!keepsThread())
                        emit workEnded();
                },
                Qt::QueuedConnection);
        });
}

void TextDataCommand::run(const CmdParser::Request& request, const QString& shownText)
{
    // Handled until its command has finished: its place is not taken
    // meanwhile, so a change is answered as well as made whole.
    setBusy(true);
    const auto handled = qScopeGuard([this] { setBusy(m_unfinished != nullptr); });
    CommandFrame::Session session;
    std::unique_ptr<Command> command(parser()->create(request, &session));
    if (!command) {
        // A connection that has proven itself sends it for its user.
        const PacedOutput::Scope paced(refusalOwner());
        LOG_ERR << "unknown command!" << shownText;
        emit transferFinished();
        return;
    }
    // Charged to its session's user before it runs: past his cap, each of
    // his places busy, it is answered as refused, or closed when its command
    // has no such answer (the admission has written the line).
    const qint64 user = CommandFrame::liveUserOf(session, socket);
    if (user != 0 && !provenFor(user)) {
        command.reset(parser()->createRefused(request));
        if (!command) {
            dropConnection();
            emit transferFinished();
            return;
        }
    }
    connect(command.get(), &Command::signalSendCmd, this, &AbstractFileTransferCommand::sendTextData);
    connect(command.get(), &Command::signalSendCp1251, this, &AbstractFileTransferCommand::sendTextBytes);
    CommandFrame::run(*command, session, socket, peerAddress(), replyRoom(),
                      m_disconnected ? CommandFrame::Connection::Gone : CommandFrame::Connection::Open);
    // The connection carries this one request, so nothing waits behind it.
    // Its work answers through the connection's event loop: a change must
    // be made whole whatever becomes of the client, so the loop, and the
    // command with it, stays until the command has finished.
    if (command->finishesLater()) {
        Command* later = command.release();
        later->setParent(this);
        m_unfinished = later;
        connect(later, &Command::finished, this, [this, later] {
            later->deleteLater();
            m_unfinished = nullptr;
            setBusy(false);
            emit workEnded();
            if (m_disconnected)
                emit transferFinished();
        });
    } else if (m_disconnected) {
        // Its client left while it was read.
        emit transferFinished();
    }
}

void TextDataCommand::giveBackFrame()
{
    if (m_frameBudget)
        m_frameBudget->giveBack(m_frameBytes);
    m_frameBudget = nullptr;
    m_frameBytes = 0;
}

// Nothing more is read: one request per connection.
void TextDataCommand::readData()
{
}

void TextDataCommand::slotDisconnected()
{
    m_disconnected = true;
    if (!keepsThread())
        emit transferFinished();
}
