#pragma once

#include "Transfer/framebudget.h"

#include <QByteArray>
#include <QDataStream>
#include <QtGlobal>

#include <memory>

class QIODevice;

// A peer that announces a longer frame (command body or file-channel frame)
// loses its connection.
constexpr qint32 kMaxFrameLength = 64 * 1024 * 1024;
// What the largest frame takes with its count.
constexpr qint64 kMaxFrameBytes = qint64(kMaxFrameLength) + 4;

// Cuts the byte stream of one connection into frames: a signed 32-bit count,
// then that many bytes. Bytes are kept until a count and its bytes are all
// there, so a frame may arrive in any number of pieces and several frames may
// arrive together. What it holds stays below one frame plus one chunk, and
// is taken from its share of the channel's budget when it has one; a frame
// handed over whole no longer counts in the share (it cannot be taken away
// while it is handled), only in the budget.
class FrameReader
{
public:
    enum Status {
        NeedMore,   // no complete frame yet
        Complete,   // next() filled the frame's bytes
        BadLength,  // the count is negative or above kMaxFrameLength; the
                    // stream cannot be followed any further
        OverBudget, // keeping the bytes that came would take the channel
                    // over its budget (share()->refusal() says how); they
                    // were dropped, and the stream cannot be followed any
                    // further
    };

    // budget: shared by the channel's readers (not owned, outlives the
    // reader); null for none. The reader takes a share of its own, of no
    // peer.
    explicit FrameReader(QDataStream::ByteOrder order, FrameBudget* budget = nullptr);
    // A share made for the connection by its owner.
    FrameReader(QDataStream::ByteOrder order, std::unique_ptr<FrameBudget::Share> share);
    // Gives back to the budget what the reader still holds.
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // False when the bytes would take the channel over its budget: nothing
    // is kept, and next() answers OverBudget from then on.
    bool append(const QByteArray& bytes);
    // The next frame's bytes, without the count, when Complete.
    Status next(QByteArray* frame);
    // As next(), taking from device no more than the frame at the head still
    // lacks, so the bytes that follow the frame stay in the device for
    // whoever reads it next (raw upload data after an opening frame).
    Status readFrom(QIODevice* device, QByteArray* frame);
    // Bytes of a frame not complete yet.
    int pendingBytes() const { return m_buffer.size() - m_start; }
    // Whether the bytes it holds, followed by more, begin with a whole frame
    // of a bounded length; nothing is taken.
    bool holdsWholeFrame(const QByteArray& more = QByteArray()) const;

    // For a reader whose frame is handled before it reads on: the frame
    // next() hands over stays taken from the budget until releaseFrame(), so
    // the frame being handled counts as well as those under way.
    void setHoldsFrame(bool holds) { m_holdsFrame = holds; }
    void releaseFrame();
    // What the frames handed over hold of the budget, now the caller's to
    // give back.
    qint64 takeHeldFrame();
    // The count that made the reader give BadLength.
    qint32 announcedLength() const { return m_length; }
    // Its part of the channel's budget; null for none.
    FrameBudget::Share* share() const { return m_share.get(); }

private:
    qint32 countOf(const char* bytes) const;
    bool keep(const QByteArray& bytes);
    void drop(int bytes);

    QDataStream::ByteOrder m_order;
    std::unique_ptr<FrameBudget::Share> m_share;
    QByteArray m_buffer;
    // Where the bytes not yet framed begin: the frames read are cut off the
    // buffer's front only once they are half of it, so thousands of small
    // frames in one read cost their size, not their size squared.
    int m_start = 0;
    // The count of the frame at the head of the buffer; -1 until read.
    qint32 m_length = -1;
    bool m_bad = false;
    bool m_overBudget = false;
    bool m_holdsFrame = false;
    // What the frames handed over still hold of the budget, out of the share.
    qint64 m_heldFrame = 0;
};
