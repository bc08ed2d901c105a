#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The header texts of an outgoing letter. Everything a letter's producer
// wrote reaches the header block only through these, so no text can start a
// header line of its own.
namespace SmtpHeaders {

// An address fit for the envelope and the To/From lines: "local@domain",
// no blanks, controls or the characters that delimit addresses.
bool isUsableAddress(const QString& address);

// "Subject: ..." - short printable ASCII as it is, anything else as UTF-8
// encoded words folded onto continuation lines. Line breaks become blanks.
QByteArray subject(const QString& text);

// The attachment's MIME headers for the name shown in the letter: the type
// with its name parameter as an encoded word (read by older clients), the
// disposition with the UTF-8 file name parameter (the standard one).
QByteArray contentType(const QString& mimeType, const QString& shownName);
QByteArray contentDisposition(const QString& shownName);

// "Date: ..." in the form mail expects, whatever the locale.
QByteArray date(const QDateTime& when);

// "Message-ID: <unique@sender's domain>".
QByteArray messageId(const QString& senderAddress);

} // namespace SmtpHeaders
