#include "commandchannel.h"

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
    static QTextCodec* const cp1251 = QTextCodec::codecForName("CP1251");
    return cp1251;
}

QByteArray requestFrame(const QString& text)
{
    QByteArray body = codec()->fromUnicode(text);
    Utils::scrambleBytes(body, Utils::kCommandChannelKey);
    return frame(body);
}

QByteArray replyFrame(const QString& text)
{
    return frame(codec()->fromUnicode(text));
}

QString requestText(QByteArray body)
{
    Utils::scrambleBytes(body, Utils::kCommandChannelKey);
    const int nul = body.indexOf('\0');
    return codec()->toUnicode(nul < 0 ? body : body.left(nul));
}

} // namespace CommandChannel
