/*
 * Builds and reads command channel messages: a 4-byte little-endian length, then a CP1251 body,
 * scrambled in requests and plain in replies.
 */
#include "commandchannel.h"

#include "cp1251text.h"
#include "scrambler.h"

#include <QTextCodec>
#include <QtEndian>

namespace {

QByteArray frame(const QByteArray& body)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian<qint32>(qint32(body.size()), bytes.data());
    return bytes + body;
}

} // namespace

namespace CommandChannel {

QTextCodec* codec()
{
    return Cp1251::codec();
}

QByteArray requestFrame(const QString& text)
{
    QByteArray body = codec()->fromUnicode(text);
    Utils::scrambleBytes(body, Utils::kCommandChannelKey);
    // Framed after scrambling, so the length itself goes out plain.
    return frame(body);
}

QByteArray replyFrame(const QString& text)
{
    QByteArray bytes(4, Qt::Uninitialized);
    bytes.reserve(4 + text.size());
    Cp1251::append(bytes, text);
    // Written last, once the encoded size is known; it leaves out its own 4 bytes, so a 5-byte
    // body gives 5, not 9.
    qToLittleEndian<qint32>(qint32(bytes.size() - 4), bytes.data());
    return bytes;
}

QByteArray replyHead(int bodySize)
{
    QByteArray head(4, Qt::Uninitialized);
    qToLittleEndian<qint32>(qint32(bodySize), head.data());
    return head;
}

QByteArray replyFrameOfBody(const QByteArray& body)
{
    return replyHead(body.size()) + body;
}

QString requestText(QByteArray body)
{
    Utils::scrambleBytes(body, Utils::kCommandChannelKey);
    // Searched only after unscrambling; text ends at the first NUL, and whatever follows is
    // dropped.
    const int nul = body.indexOf('\0');
    return codec()->toUnicode(nul < 0 ? body : body.left(nul));
}

} // namespace CommandChannel
