#pragma once

#include <QByteArray>
#include <QChar>

class QString;
class QTextCodec;

// The command channel's text form: CP1251, one byte a character, always the
// bytes the codec itself makes. The characters the codec turns back into
// themselves are looked up in a table made from the codec once (the codec
// takes most of a second for the tens of megabytes of a large listing); a
// piece with any other character goes through the codec.
namespace Cp1251 {

QTextCodec* codec();

// Writes the bytes of size characters at out (size bytes) and returns true
// when the table holds every one; false, out unfinished, otherwise.
bool encodeMapped(const QChar* characters, int size, char* out);

// Appends the bytes of size characters at characters. Pieces appended one
// after another make the bytes of their whole text, as long as no piece ends
// inside a surrogate pair.
void append(QByteArray& bytes, const QChar* characters, int size);
void append(QByteArray& bytes, const QString& text);

// The bytes of text.
QByteArray fromUnicode(const QString& text);

} // namespace Cp1251
