#include "smtp/smtpheaders.h"

#include <QLocale>
#include <QUuid>

namespace {

// An encoded word may be 75 characters long; "=?UTF-8?B?" and "?=" leave 63
// for the Base64 text, which holds 45 bytes in whole groups of three.
const int kEncodedWordBytes = 45;
// The longest piece of a parameter value on one line.
const int kParameterSection = 60;
// Longer plain subjects go as encoded words too, which fold; a header line
// may not pass 998 characters.
const int kPlainSubjectLength = 900;

bool isPrintableAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

QString withoutControls(QString text)
{
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    return text;
}

// Encoded words of at most kEncodedWordBytes each, cut between characters,
// never inside one, joined by the separator.
QByteArray encodedWords(const QString& text, const QByteArray& separator)
{
    QList<QByteArray> words;
    QByteArray chunk;
    for (int i = 0; i < text.size(); ++i) {
        int length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray bytes = text.mid(i, length).toUtf8();
        i += length - 1;
        if (chunk.size() + bytes.size() > kEncodedWordBytes) {
            words << chunk;
            chunk.clear();
        }
        chunk += bytes;
    }
    if (!chunk.isEmpty() || words.isEmpty())
        words << chunk;
    QByteArray result;
    for (const QByteArray& word : qAsConst(words)) {
        if (!result.isEmpty())
            result += separator;
        result += "=?UTF-8?B?" + word.toBase64() + "?=";
    }
    return result;
}

// A quoted-string parameter value of printable ASCII.
QByteArray quoted(const QString& asciiText)
{
    QByteArray value = asciiText.toLatin1();
    value.replace('\\', "\\\\");
    value.replace('"', "\\\"");
    return '"' + value + '"';
}

// The UTF-8 bytes with everything but the characters a parameter value may
// hold percent-encoded, as extended parameter values carry them.
QByteArray percentEncoded(const QString& text)
{
    static const QByteArray kUnreserved = "!#$&+-.^_`|~";
    QByteArray value;
    const QByteArray bytes = text.toUtf8();
    for (const char byte : bytes) {
        const uchar c = uchar(byte);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || kUnreserved.contains(byte))
            value += byte;
        else
            value += '%' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
    }
    return value;
}

} // namespace

namespace SmtpHeaders {

bool isUsableAddress(const QString& address)
{
    static const QString kDelimiters = QStringLiteral("<>()[],;:\"\\");
    const int at = address.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == address.size() - 1 || address.size() > 254)
        return false;
    for (const QChar c : address) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || kDelimiters.contains(c))
            return false;
    }
    return true;
}

QByteArray subject(const QString& text)
{
    const QString clean = withoutControls(text);
    if (isPrintableAscii(clean) && clean.size() <= kPlainSubjectLength)
        return "Subject: " + clean.toLatin1();
    return "Subject: " + encodedWords(clean, "\r\n ");
}

QByteArray contentType(const QString& mimeType, const QString& shownName)
{
    const QString clean = withoutControls(shownName);
    const bool plain = isPrintableAscii(clean) && clean.size() <= kParameterSection;
    const QByteArray name = plain ? quoted(clean) : '"' + encodedWords(clean, "\r\n ") + '"';
    return mimeType.toLatin1() + "; name=" + name;
}

QByteArray contentDisposition(const QString& shownName)
{
    const QString clean = withoutControls(shownName);
    if (isPrintableAscii(clean) && clean.size() <= kParameterSection)
        return "Content-Disposition: attachment; filename=" + quoted(clean);
    // The UTF-8 name in numbered sections, so no line grows long however
    // long the name is; a section never splits an encoded byte.
    const QByteArray value = percentEncoded(clean);
    QByteArray header = "Content-Disposition: attachment";
    for (int at = 0, section = 0; at < value.size(); ++section) {
        int length = qMin(kParameterSection, value.size() - at);
        const int lastPercent = value.lastIndexOf('%', at + length - 1);
        if (at + length < value.size() && lastPercent > at + length - 3)
            length = lastPercent - at;
        header += ";\r\n filename*" + QByteArray::number(section) + "*=" + (section == 0 ? "UTF-8''" : "")
                  + value.mid(at, length);
        at += length;
    }
    return header;
}

QByteArray date(const QDateTime& when)
{
    const int offsetMinutes = when.offsetFromUtc() / 60;
    const QByteArray zone = QByteArray(offsetMinutes < 0 ? "-" : "+")
                            + QByteArray::number(qAbs(offsetMinutes) / 60).rightJustified(2, '0')
                            + QByteArray::number(qAbs(offsetMinutes) % 60).rightJustified(2, '0');
    // RFC 5322 names days and months in English, whatever the user's locale.
    return "Date: " + QLocale::c().toString(when, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss ")).toLatin1() + zone;
}

QByteArray messageId(const QString& senderAddress)
{
    QString domain = senderAddress.mid(senderAddress.lastIndexOf(QLatin1Char('@')) + 1);
    if (domain.isEmpty() || !isPrintableAscii(domain))
        domain = QStringLiteral("localhost");
    return "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@'
           + domain.toLatin1() + '>';
}

} // namespace SmtpHeaders
