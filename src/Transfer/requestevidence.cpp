#include "Transfer/requestevidence.h"

#include "Commands/CoreCommands/logincommand.h"
#include "Transfer/commandchannel.h"
#include "Transfer/framereader.h"

#include <QtEndian>

#include <cerrno>
#include <cstddef>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace RequestEvidence {

namespace {

using Evidence = Admission::Evidence;

// What is there is a part, unless the peek saw all there may be of it.
Evidence partOrWhole(bool whole)
{
    return whole ? Evidence::Whole : Evidence::Part;
}

// Where the header's empty line ends; -1 while it has not come.
int headerEnd(const QByteArray& head)
{
    const int crlf = head.indexOf("\r\n\r\n");
    const int lf = head.indexOf("\n\n");
    if (lf >= 0 && (crlf < 0 || lf < crlf))
        return lf + 2;
    return crlf < 0 ? -1 : crlf + 4;
}

// The body's length the header announces; 0 when it announces none, -1
// when what it announces cannot be read.
qint64 contentLength(const QByteArray& header)
{
    static const QByteArray kName("content-length:");
    const QByteArray lower = header.toLower();
    for (int line = 0; line < lower.size();) {
        int end = lower.indexOf('\n', line);
        if (end < 0)
            end = lower.size();
        if (lower.mid(line, kName.size()) == kName) {
            bool ok = false;
            const qint64 length = lower.mid(line + kName.size(), end - line - kName.size()).trimmed().toLongLong(&ok);
            return ok && length >= 0 ? length : -1;
        }
        line = end + 1;
    }
    return 0;
}

// A login's root comes first, after an XML declaration at most.
constexpr int kLoginRootWithin = 64;

// The value of the attribute as a client writes it (name="value"); empty
// when there is none.
QStringRef attributeOf(const QStringRef& element, const QString& name)
{
    const QString start = QLatin1Char(' ') + name + QLatin1String("=\"");
    const int at = element.indexOf(start);
    if (at < 0)
        return QStringRef();
    const int from = at + start.size();
    const int end = element.indexOf(QLatin1Char('"'), from);
    return element.mid(from, end < 0 ? -1 : end - from);
}

} // namespace

QHostAddress loginTurn(const QByteArray& head, const QHostAddress& peer, const IsDesk& isDesk)
{
    if (ofFrame(head, CommandChannel::kByteOrder) != Evidence::Whole)
        return QHostAddress();
    const qint32 length = qFromLittleEndian<qint32>(head.constData());
    const QString text = CommandChannel::requestText(head.mid(int(sizeof(qint32)), length));
    const int root = text.indexOf(QLatin1String("<command::login"));
    if (root < 0 || root > kLoginRootWithin)
        return QHostAddress();
    const int end = text.indexOf(QLatin1Char('>'), root);
    const QStringRef element = text.midRef(root, end < 0 ? -1 : end - root);
    const QString login = attributeOf(element, QStringLiteral("login")).toString();
    const QString systemLogin = attributeOf(element, QStringLiteral("system_login")).toString();
    const QString domain = attributeOf(element, QStringLiteral("domain")).toString();
    if (isDesk && isDesk(login, systemLogin, domain, peer))
        return QHostAddress();
    const QString name = login + QLatin1Char('\n') + systemLogin + QLatin1Char('\n') + domain;
    return Admission::turnOf(name.toLower().toUtf8());
}

// Asked with the admission's lock held: the desks and the users cache they
// are named by take only locks of their own, never the admission's.
QHostAddress loginTurnOf(qintptr descriptor)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    QHostAddress peer;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&address), &length) == 0)
        peer.setAddress(reinterpret_cast<const sockaddr*>(&address));
    return loginTurn(peek(descriptor), peer, &LoginCommand::isDesk);
}

Evidence ofFrame(const QByteArray& head, QDataStream::ByteOrder order)
{
    constexpr int kCountSize = int(sizeof(qint32));
    if (head.isEmpty())
        return Evidence::Nothing;
    if (head.size() < kCountSize)
        return Evidence::Part;
    const qint32 length = order == QDataStream::LittleEndian ? qFromLittleEndian<qint32>(head.constData())
                                                             : qFromBigEndian<qint32>(head.constData());
    // A count out of bounds is junk, which no client sends: it shows
    // nothing (the channel refuses it once the newcomer has a place).
    if (length < 0 || length > kMaxFrameLength)
        return Evidence::Nothing;
    return partOrWhole(head.size() - kCountSize >= length);
}

Evidence ofHttp(const QByteArray& head)
{
    if (head.isEmpty())
        return Evidence::Nothing;
    const int end = headerEnd(head);
    if (end < 0)
        return Evidence::Part;
    const qint64 length = contentLength(head.left(end));
    return partOrWhole(length >= 0 && head.size() - end >= length);
}

QByteArray peek(qintptr descriptor)
{
    QByteArray head(kPeekBytes, Qt::Uninitialized);
    for (;;) {
        const ssize_t seen = ::recv(int(descriptor), head.data(), size_t(kPeekBytes), MSG_PEEK | MSG_DONTWAIT);
        if (seen >= 0) {
            head.resize(int(seen));
            return head;
        }
        if (errno != EINTR)
            return QByteArray();
    }
}

// Nothing has been sent on a connection not yet let in, so the time since
// its last data sent is the time since the system made it from the
// handshake.
qint64 connectedMs(qintptr descriptor)
{
    tcp_info info{};
    socklen_t length = sizeof(info);
    if (::getsockopt(int(descriptor), IPPROTO_TCP, TCP_INFO, &info, &length) != 0
        || length < socklen_t(offsetof(tcp_info, tcpi_last_data_sent) + sizeof(info.tcpi_last_data_sent)))
        return 0;
    return qint64(info.tcpi_last_data_sent);
}

} // namespace RequestEvidence
