#include "framereader.h"

#include <QIODevice>
#include <QtEndian>

namespace {

const int kCountSize = 4;

} // namespace

FrameReader::FrameReader(QDataStream::ByteOrder order)
    : m_order(order)
{
}

void FrameReader::append(const QByteArray& bytes)
{
    if (!m_bad)
        m_buffer.append(bytes);
}

FrameReader::Status FrameReader::next(QByteArray* frame)
{
    if (m_bad)
        return BadLength;
    if (m_length < 0) {
        if (m_buffer.size() < kCountSize)
            return NeedMore;
        m_length = m_order == QDataStream::LittleEndian ? qFromLittleEndian<qint32>(m_buffer.constData())
                                                        : qFromBigEndian<qint32>(m_buffer.constData());
        if (m_length < 0 || m_length > kMaxFrameLength) {
            m_bad = true;
            m_buffer.clear();
            return BadLength;
        }
    }
    if (m_buffer.size() - kCountSize < m_length)
        return NeedMore;
    *frame = m_buffer.mid(kCountSize, m_length);
    m_buffer.remove(0, kCountSize + m_length);
    m_length = -1;
    return Complete;
}

FrameReader::Status FrameReader::readFrom(QIODevice* device, QByteArray* frame)
{
    for (;;) {
        const Status status = next(frame);
        if (status != NeedMore)
            return status;
        const qint64 lacking = m_length < 0 ? kCountSize - m_buffer.size() : kCountSize + m_length - m_buffer.size();
        const QByteArray bytes = device->read(lacking);
        if (bytes.isEmpty())
            return NeedMore;
        m_buffer.append(bytes);
    }
}
