#include "framereader.h"

#include "Transfer/framebudget.h"

#include <QIODevice>
#include <QtEndian>

#include <utility>

namespace {

const int kCountSize = 4;

} // namespace

FrameReader::FrameReader(QDataStream::ByteOrder order, FrameBudget* budget)
    : FrameReader(order, budget ? budget->share() : nullptr)
{
}

FrameReader::FrameReader(QDataStream::ByteOrder order, std::unique_ptr<FrameBudget::Share> share)
    : m_order(order)
    , m_share(std::move(share))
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
    if (m_share)
        m_share->budget()->giveBack(m_heldFrame);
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
    if (m_share && !m_share->take(bytes.size())) {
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
    if (m_share)
        m_share->giveBack(bytes);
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
        m_length = countOf(m_buffer.constData() + m_start);
        if (m_length < 0 || m_length > kMaxFrameLength) {
            m_bad = true;
            drop(pending);
            return BadLength;
        }
    }
    if (pending - kCountSize < m_length) {
        // A large frame is kept in one block from the time it has room past
        // a small request's: grown by doubling, it would be copied a few
        // times, and the blocks it left behind would stay with the thread's
        // allocator.
        if (pending > FrameBudget::kSmallFrameBytes && m_buffer.capacity() < m_start + kCountSize + m_length)
            m_buffer.reserve(m_start + kCountSize + m_length);
        return NeedMore;
    }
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
    if (m_share) {
        // Closing its connection would not free a frame being handled, so
        // the frame leaves the share.
        if (m_holdsFrame)
            m_heldFrame += m_share->handOver(whole);
        else
            m_share->giveBack(whole);
    }
    m_length = -1;
    return Complete;
}

qint32 FrameReader::countOf(const char* bytes) const
{
    return m_order == QDataStream::LittleEndian ? qFromLittleEndian<qint32>(bytes) : qFromBigEndian<qint32>(bytes);
}

bool FrameReader::holdsWholeFrame(const QByteArray& more) const
{
    if (m_bad || m_overBudget)
        return false;
    const int held = pendingBytes();
    const qint64 pending = qint64(held) + more.size();
    if (pending < kCountSize)
        return false;
    qint32 length = m_length;
    if (length < 0) {
        char count[kCountSize];
        for (int i = 0; i < kCountSize; ++i)
            count[i] = i < held ? m_buffer.at(m_start + i) : more.at(i - held);
        length = countOf(count);
        if (length < 0 || length > kMaxFrameLength)
            return false;
    }
    return pending - kCountSize >= length;
}

FrameReader::Status FrameReader::readFrom(QIODevice* device, QByteArray* frame)
{
    for (;;) {
        const Status status = next(frame);
        if (status != NeedMore)
            return status;
        const qint64 lacking = m_length < 0 ? kCountSize - pendingBytes() : kCountSize + m_length - pendingBytes();
        // No more than the device has: read() makes room for all it is asked.
        const QByteArray bytes = device->read(qMin(lacking, device->bytesAvailable()));
        if (bytes.isEmpty())
            return NeedMore;
        if (!keep(bytes))
            return OverBudget;
    }
}
