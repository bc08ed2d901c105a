/*
 * Builds frames whose leading count is filled in last, and reads an incoming frame's type, leaving
 * the stream at its first payload field.
 */
#include "fileframe.h"

namespace FileFrame {

Writer::Writer(qint16 type)
    : m_stream(&m_bytes, QIODevice::WriteOnly)
{
    m_stream.setVersion(kStreamVersion);
    m_stream.setByteOrder(kByteOrder);
    // The count is known once the payload is written.
    m_stream << qint32(0) << type;
}

QByteArray Writer::frame()
{
    m_stream.device()->seek(0);
    // An empty frame has 6 bytes, so its count is 2.
    m_stream << qint32(m_bytes.size() - int(sizeof(qint32)));
    // Back to the end, so that further fields would not overwrite the type.
    m_stream.device()->seek(m_bytes.size());
    return m_bytes;
}

QByteArray emptyFrame(qint16 type)
{
    return Writer(type).frame();
}

QByteArray textAnswerHead(int textBytes)
{
    QByteArray head;
    QDataStream stream(&head, QIODevice::WriteOnly);
    stream.setVersion(kStreamVersion);
    stream.setByteOrder(kByteOrder);
    // For 10 text bytes the count is 2 + 4 + 10 = 16.
    stream << qint32(sizeof(qint16) + sizeof(quint32) + textBytes) << qint16(AnswerText) << quint32(textBytes);
    return head;
}

Reader::Reader(const QByteArray& frame)
    : m_stream(frame)
{
    m_stream.setVersion(kStreamVersion);
    m_stream.setByteOrder(kByteOrder);
    m_stream >> m_type;
    m_valid = m_stream.status() == QDataStream::Ok;
}

} // namespace FileFrame
