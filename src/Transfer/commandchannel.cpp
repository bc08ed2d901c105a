#include "commandchannel.h"

#include "scrambler.h"

#include <QTextCodec>
#include <QtEndian>

#include <vector>

namespace {

// CP1251 gives each character one byte. The characters whose byte the codec
// turns back into them are looked up in a table made from the codec once: a
// listing of tens of thousands of entries is tens of megabytes, which the
// codec itself takes most of a second to convert. A text with any other
// character goes through the codec whole, so the bytes are always the
// codec's.
class ByteTable
{
public:
    explicit ByteTable(QTextCodec* codec)
        : m_byteOf(0x10000, -1)
    {
        for (int byte = 0; byte < 0x100; ++byte) {
            const QString character = codec->toUnicode(QByteArray(1, char(byte)));
            if (character.size() != 1)
                continue;
            const QByteArray back = codec->fromUnicode(character);
            if (back.size() == 1 && uchar(back.at(0)) == byte)
                m_byteOf[character.at(0).unicode()] = short(byte);
        }
    }

    // False, and body unfinished, at the first character not in the table.
    bool encode(const QString& text, char* body) const
    {
        const ushort* characters = text.utf16();
        for (int i = 0, size = text.size(); i < size; ++i) {
            const short byte = m_byteOf[characters[i]];
            if (byte < 0)
                return false;
            body[i] = char(byte);
        }
        return true;
    }

private:
    std::vector<short> m_byteOf;
};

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
    static const ByteTable table(codec());
    QByteArray bytes(4 + text.size(), Qt::Uninitialized);
    if (!table.encode(text, bytes.data() + 4))
        return frame(codec()->fromUnicode(text));
    qToLittleEndian<qint32>(qint32(text.size()), bytes.data());
    return bytes;
}

QString requestText(QByteArray body)
{
    Utils::scrambleBytes(body, Utils::kCommandChannelKey);
    const int nul = body.indexOf('\0');
    return codec()->toUnicode(nul < 0 ? body : body.left(nul));
}

} // namespace CommandChannel
