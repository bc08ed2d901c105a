#pragma once

#include <QMutex>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

// The bytes of replies the server holds for clients that have not read them
// (queued, being put into their wire form, or in a socket's buffer), over
// every connection of the command and file channels together, so the clients
// that stop reading cannot take the process's memory between them however
// many connections they open. Safe to share between threads: the file
// channel's connections each live in a thread of their own.
//
// Each connection holds a Share. A reply takes its bytes before the server
// keeps it; when they would take the budget over its limit, the connection
// that holds the most loses its connection (its share is given back at once,
// and its owner is told to close it), until the reply fits. When that is the
// taker itself, the take fails and its caller closes it. A reply alone, with
// nothing else held, may pass the limit: the server still answers a request
// larger than the budget.
class ReplyBudget
{
public:
    class Share;
    // Called, with the budget's lock held, when a share loses its
    // connection for room; it must only hand the close to the connection's
    // own thread (a queued call), never wait.
    using Close = std::function<void()>;

    explicit ReplyBudget(qint64 limit);
    ~ReplyBudget();

    // A share for one connection, given back when it is destroyed; the
    // budget must outlive it.
    std::unique_ptr<Share> share(Close close);

    qint64 limit() const;
    // A lower limit for tests; what is held stays held.
    void setLimit(qint64 limit);
    qint64 used() const;

    class Share
    {
    public:
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // Takes room for a reply of bytes; false when this connection must
        // close for it (then nothing is taken).
        bool take(qint64 bytes);
        // What the connection holds now: set after each reply is queued or
        // written, and as the socket writes.
        void hold(qint64 bytes);
        // True once it lost its connection for room.
        bool isClosed() const;

    private:
        friend class ReplyBudget;
        Share(ReplyBudget* budget, Close close);

        ReplyBudget* m_budget;
        Close m_close;
        qint64 m_held = 0;
        bool m_closed = false;
    };

private:
    bool takeUnlocked(Share* taker, qint64 bytes);
    Share* largestUnlocked() const;
    void closeUnlocked(Share* share);
    void forget(Share* share);

    mutable QMutex m_mutex;
    qint64 m_limit;
    qint64 m_used = 0;
    std::vector<Share*> m_shares;
};
