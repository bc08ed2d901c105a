#pragma once

#include <QHostAddress>
#include <QMutex>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

// The bytes one channel may hold, across all its connections, in frames that
// have not arrived whole or are being handled. Every reader of the channel
// takes from it before it keeps a byte and gives back what it no longer
// holds, so a fully loaded channel holds a known maximum however many peers
// send half a frame. Safe to share between threads: the file channel's
// connections each live in a thread of their own.
//
// Each connection holds a Share of it, which knows the connection's peer.
// Peers that fill the budget cannot shut out the others:
// - the first kSmallFrameBytes a share holds always find room, even past the
//   limit, so a login, a small request or a download's opening frame is never
//   refused for what others hold (the channel's cap on connections bounds
//   what this adds);
// - a share may be held to those first bytes (a connection that has not
//   logged in);
// - one share, and all the shares of one peer address together, hold at most
//   shareLimit(): bytes that would take them past it are refused;
// - when bytes would take the budget past its limit, the share of the
//   address holding the most that itself holds the most loses its connection
//   (its bytes count as given back at once, and its owner is told to close
//   it), until they fit; when that is the taker itself, the take fails. What
//   a share holds within the first kSmallFrameBytes is never taken away.
// A share whose take fails is closed by its caller.
class FrameBudget
{
public:
    static constexpr qint64 kSmallFrameBytes = 16 * 1024;

    // Why a share's take failed.
    enum class Refusal {
        None,
        // It may hold no more than kSmallFrameBytes.
        SmallOnly,
        // It, or its address, would hold more than shareLimit().
        OverShare,
        // The budget is full and it holds the most.
        Full,
        // It lost its connection for another's bytes.
        ClosedForRoom,
    };

    class Share;
    // Called, with the budget's lock held, when a share loses its connection
    // for room; it must only hand the close to the connection's own thread (a
    // queued call), never wait.
    using Close = std::function<void()>;

    // largestFrame: what one share, or one address, may hold however low the
    // limit (a frame of the largest size); otherwise half of the limit.
    explicit FrameBudget(qint64 limit, qint64 largestFrame = 0);
    ~FrameBudget();
    FrameBudget(const FrameBudget&) = delete;
    FrameBudget& operator=(const FrameBudget&) = delete;

    // Bytes held apart from any connection's share (a request read on a
    // worker, a reader of its own): false, and nothing taken, when they would
    // take the channel over its limit. They are never taken away.
    bool take(qint64 bytes);
    void giveBack(qint64 bytes);

    // A share for one connection of the peer, given back when destroyed; the
    // budget must outlive it. A null peer counts as an address of its own.
    std::unique_ptr<Share> share(const QHostAddress& peer = QHostAddress(), Close close = Close());

    qint64 limit() const { return m_limit; }
    qint64 shareLimit() const { return m_shareLimit; }
    qint64 used() const;

    class Share
    {
    public:
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // False, with refusal() saying why and nothing taken, when this
        // connection must close for the bytes.
        bool take(qint64 bytes);
        void giveBack(qint64 bytes);
        // Moves bytes it holds out of the share, to be given back with
        // FrameBudget::giveBack by whoever holds them now; they can no longer
        // be taken away. Returns what was moved (nothing once closed).
        qint64 handOver(qint64 bytes);
        // Whether it may hold no more than kSmallFrameBytes.
        void setSmallOnly(bool smallOnly);

        Refusal refusal() const;
        bool isClosed() const;
        qint64 held() const;
        FrameBudget* budget() const { return m_budget; }

    private:
        friend class FrameBudget;
        Share(FrameBudget* budget, const QHostAddress& peer, Close close);

        FrameBudget* m_budget;
        // As PeerAddress::counted has it; null for none.
        QHostAddress m_peer;
        Close m_close;
        qint64 m_held = 0;
        bool m_smallOnly = false;
        bool m_closed = false;
        Refusal m_refusal = Refusal::None;
    };

private:
    bool takeUnlocked(Share* taker, qint64 bytes);
    bool refuseUnlocked(Share* taker, Refusal refusal);
    qint64 heldByAddressUnlocked(const Share* share) const;
    Share* largestUnlocked() const;
    bool closeForUnlocked(Share* taker, Share* largest);
    void forget(Share* share);

    mutable QMutex m_mutex;
    const qint64 m_limit;
    const qint64 m_shareLimit;
    qint64 m_used = 0;
    // In the order they were made.
    std::vector<Share*> m_shares;
};
