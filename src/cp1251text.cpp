/*
 * Turns UTF-16 text into CP1251 bytes through a reverse table built from the codec on first use.
 * The append overloads and fromUnicode all end in the pointer form of append, which tries the
 * table first and gives the whole piece to the codec when one character has no entry.
 */
#include "cp1251text.h"

#include <QString>
#include <QTextCodec>

#include <vector>

namespace {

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
            // Only a byte that survives the round trip gets an entry, so the table cannot disagree
            // with the codec: 0x41 decodes to "A" and encodes back to 0x41, so entry 0x41 holds
            // 0x41.
            const QByteArray back = codec->fromUnicode(character);
            if (back.size() == 1 && uchar(back.at(0)) == byte)
                m_byteOf[character.at(0).unicode()] = short(byte);
        }
    }

    // False, and out unfinished, at the first character not in the table.
    bool encode(const QChar* characters, int size, char* out) const
    {
        for (int i = 0; i < size; ++i) {
            const short byte = m_byteOf[characters[i].unicode()];
            if (byte < 0)
                return false;
            out[i] = char(byte);
        }
        return true;
    }

private:
    // Indexed by UTF-16 code unit; short, because -1 must stay distinct from the bytes 0 to 255.
    std::vector<short> m_byteOf;
};

const ByteTable& table()
{
    static const ByteTable byteTable(Cp1251::codec());
    return byteTable;
}

} // namespace

namespace Cp1251 {

QTextCodec* codec()
{
    static QTextCodec* const cp1251 = QTextCodec::codecForName("CP1251");
    return cp1251;
}

bool encodeMapped(const QChar* characters, int size, char* out)
{
    return table().encode(characters, size, out);
}

void append(QByteArray& bytes, const QChar* characters, int size)
{
    if (size <= 0)
        return;
    const int start = bytes.size();
    bytes.resize(start + size);
    if (encodeMapped(characters, size, bytes.data() + start))
        return;
    // Drops the bytes a failed encodeMapped may have written before the codec appends the whole
    // piece.
    bytes.resize(start);
    bytes += codec()->fromUnicode(characters, size);
}

void append(QByteArray& bytes, const QString& text)
{
    append(bytes, text.constData(), text.size());
}

QByteArray fromUnicode(const QString& text)
{
    QByteArray bytes;
    append(bytes, text);
    return bytes;
}

} // namespace Cp1251
