#include "framereader.h"

#include "Transfer/framebudget.h"

#include <QIODevice>
#include <QtEndian>

#include <utility>

namespace {

const int kCountSize = 4;

} // namespace

FrameReader::FrameReader(QDataStream::ByteOrder order, FrameBudget* budget)
    : m_order(order)
    , m_budget(budget)
{
}

FrameReader::~FrameReader()
{
    drop(m_buffer.size());
    releaseFrame();
}

qint64 FrameReader::takeHeldFrame()
{
    const qint64 held = m_heldFrame;
    m_heldFrame = 0;
    return held;
}

void FrameReader::releaseFrame()
{
    if (m_budget)
        m_budget->giveBack(m_heldFrame);
    m_heldFrame = 0;
}

bool FrameReader::append(const QByteArray& bytes)
{
    if (m_overBudget)
        return false;
    // A stream past a bad count is not followed any more.
    if (m_bad)
        return true;
    return keep(bytes);
}

bool FrameReader::keep(const QByteArray& bytes)
{
    if (m_budget && !m_budget->take(bytes.size())) {
        m_overBudget = true;
        drop(m_buffer.size());
        return false;
    }
    m_buffer.append(bytes);
    return true;
}

// Lets go of the first bytes of the buffer.
void FrameReader::drop(int bytes)
{
    if (m_budget)
        m_budget->giveBack(bytes);
    m_buffer.remove(0, bytes);
}

FrameReader::Status FrameReader::next(QByteArray* frame)
{
    if (m_overBudget)
        return OverBudget;
    if (m_bad)
        return BadLength;
    if (m_length < 0) {
        if (m_buffer.size() < kCountSize)
            return NeedMore;
        m_length = m_order == QDataStream::LittleEndian ? qFromLittleEndian<qint32>(m_buffer.constData())
                                                        : qFromBigEndian<qint32>(m_buffer.constData());
        if (m_length < 0 || m_length > kMaxFrameLength) {
            m_bad = true;
            drop(m_buffer.size());
            return BadLength;
        }
    }
    if (m_buffer.size() - kCountSize < m_length)
        return NeedMore;
    const int whole = kCountSize + m_length;
    if (m_buffer.size() == whole) {
        // Moved, not copied: a large frame is never held twice.
        *frame = std::move(m_buffer);
        m_buffer = QByteArray();
        frame->remove(0, kCountSize);
    } else {
        *frame = m_buffer.mid(kCountSize, m_length);
        m_buffer.remove(0, whole);
    }
    if (m_holdsFrame)
        m_heldFrame += whole;
    else if (m_budget)
        m_budget->giveBack(whole);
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
        if (!keep(bytes))
            return OverBudget;
    }
}
