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
    drop(pendingBytes());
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
        drop(pendingBytes());
        return false;
    }
    m_buffer.append(bytes);
    return true;
}

// Lets go of the first bytes not yet framed.
void FrameReader::drop(int bytes)
{
    if (m_budget)
        m_budget->giveBack(bytes);
    m_buffer.remove(0, m_start + bytes);
    m_start = 0;
}

FrameReader::Status FrameReader::next(QByteArray* frame)
{
    if (m_overBudget)
        return OverBudget;
    if (m_bad)
        return BadLength;
    const int pending = pendingBytes();
    if (m_length < 0) {
        if (pending < kCountSize)
            return NeedMore;
        const char* count = m_buffer.constData() + m_start;
        m_length = m_order == QDataStream::LittleEndian ? qFromLittleEndian<qint32>(count)
                                                        : qFromBigEndian<qint32>(count);
        if (m_length < 0 || m_length > kMaxFrameLength) {
            m_bad = true;
            drop(pending);
            return BadLength;
        }
    }
    if (pending - kCountSize < m_length)
        return NeedMore;
    const int whole = kCountSize + m_length;
    if (m_start == 0 && pending == whole) {
        // Moved, not copied: a large frame is never held twice.
        *frame = std::move(m_buffer);
        m_buffer = QByteArray();
        frame->remove(0, kCountSize);
    } else {
        *frame = m_buffer.mid(m_start + kCountSize, m_length);
        m_start += whole;
        if (m_start == m_buffer.size()) {
            m_buffer.clear();
            m_start = 0;
        } else if (m_start > m_buffer.size() / 2) {
            m_buffer.remove(0, m_start);
            m_start = 0;
        }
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
        const qint64 lacking = m_length < 0 ? kCountSize - pendingBytes() : kCountSize + m_length - pendingBytes();
        const QByteArray bytes = device->read(lacking);
        if (bytes.isEmpty())
            return NeedMore;
        if (!keep(bytes))
            return OverBudget;
    }
}
