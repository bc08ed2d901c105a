#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QtGlobal>

// The frames of the file channel, both directions: Qt data-stream encoding of
// stream version 12, big-endian; a 32-bit count of the bytes that follow it,
// a 16-bit message type (client to server) or answer code (server to client),
// then the payload fields. Frames themselves are never scrambled. Incoming
// bytes are cut into frames by a big-endian FrameReader.
namespace FileFrame {

constexpr int kStreamVersion = QDataStream::Qt_4_6;
constexpr QDataStream::ByteOrder kByteOrder = QDataStream::BigEndian;

// The answer codes the server sends.
enum AnswerCode : qint16 {
    AnswerFileHeader = 2,        // int64 file size
    AnswerReady = 3,             // send the next chunk of the upload
    AnswerText = 4,              // byte array: CP1251 answer text
    AnswerWrongPassword = 5,
    AnswerNotFound = 8,          // document or file not found or unreadable
    AnswerAccessDenied = 9,      // unknown session or no access
    AnswerEcho = 12,
    AnswerFindResult = 14,       // int8 1 and a text, or int8 2: no more
    AnswerFileHeaderWithXml = 17 // int64 file size, check-tracking XML text
};

// The answers of the update checks.
enum UpdateAnswer : qint16 {
    UpdateOffered = 1, // the version checks add the server's version text
    UpToDate = 2,
};

// The first field of a search answer (AnswerFindResult), and of the
// client's request for the next page (FindDoc).
enum FindAnswer : qint8 {
    FindPage = 1,       // a page text follows; from the client: the next page
    FindEndOfResults = 2,
};

// Builds one frame: the payload fields go into payload() in order, frame()
// then gives the whole frame with its count, to be written in one call.
class Writer
{
public:
    explicit Writer(qint16 type);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    QDataStream& payload() { return m_stream; }
    QByteArray frame();

private:
    QByteArray m_bytes;
    QDataStream m_stream;
};

// A frame whose type says it all, such as the echo answer.
QByteArray emptyFrame(qint16 type);

// The head of a text answer (AnswerText) whose textBytes bytes of CP1251
// follow it as they are: the count, the code and the byte array's length,
// as a Writer writes them before the bytes.
QByteArray textAnswerHead(int textBytes);

// Reads one frame's bytes as a FrameReader hands them over (type and
// payload, without the count).
class Reader
{
public:
    explicit Reader(const QByteArray& frame);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // False when the bytes are too few to hold a type.
    bool isValid() const { return m_valid; }
    qint16 type() const { return m_type; }
    QDataStream& payload() { return m_stream; }

private:
    QDataStream m_stream;
    qint16 m_type = 0;
    bool m_valid = false;
};

} // namespace FileFrame
