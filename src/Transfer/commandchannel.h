#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QString>

class QTextCodec;

// The wire form of the command channel. A request is a 32-bit little-endian
// byte count and the CP1251 text scrambled with the command-channel key; a
// reply is the count and the plain CP1251 text. Clients, the server and the
// administration tools all frame through here.
namespace CommandChannel {

constexpr QDataStream::ByteOrder kByteOrder = QDataStream::LittleEndian;
// The byte count in front of every frame.
constexpr int kCountBytes = 4;

// Requests and replies are CP1251 whatever the process locale is.
QTextCodec* codec();

QByteArray requestFrame(const QString& text);
QByteArray replyFrame(const QString& text);
// The frame of a reply whose text is already in CP1251.
QByteArray replyFrameOfBody(const QByteArray& body);
// The byte count in front of a reply body of bodySize bytes.
QByteArray replyHead(int bodySize);
// The text of a request body: unscrambled, cut at its first NUL, decoded.
QString requestText(QByteArray body);

} // namespace CommandChannel
