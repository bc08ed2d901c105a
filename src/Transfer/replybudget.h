#pragma once

#include "Commands/replyroom.h"

#include <QHostAddress>
#include <QMutex>
#include <QPair>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

// The bytes of replies the server holds for clients that have not read them
// (queued, being put into their wire form, or in a socket's buffer), and of
// the answers still being built for them on workers, over every connection
// of the command and file channels together, so the clients that stop
// reading cannot take the process's memory between them however many
// connections they open. Safe to share between threads: the file channel's
// connections each live in a thread of their own, and answers are built on
// workers.
//
// Each connection holds a Share, charged to its owner: the user of the
// session its requests act under once one is known, else its address
// (PeerAddress::counted). A reply takes its bytes before the server keeps
// it; when they would take the budget over its limit, the owner that holds
// the most in all loses connections, its largest first (each one's share is
// given back at once, and its connection told to close), until the reply
// fits. A client that reads steadily keeps its connection while another
// holds more unread, however that one spreads it over its connections. When
// the taker itself is to go, the take fails and its caller closes it. A
// reply alone, with nothing else held, may pass the limit: the server still
// answers a request larger than the budget.
//
// Work that builds an answer for a connection takes from the share's room
// (ReplyRoom), which may outlive the connection; what it takes counts toward
// the share until given back.
class ReplyBudget : public std::enable_shared_from_this<ReplyBudget>
{
public:
    class Share;
    // Called, with the budget's lock held, when a share loses its
    // connection for room; it must only hand the close to the connection's
    // own thread (a queued call), never wait.
    using Close = std::function<void()>;

    explicit ReplyBudget(qint64 limit);
    ~ReplyBudget();
    ReplyBudget(const ReplyBudget&) = delete;
    ReplyBudget& operator=(const ReplyBudget&) = delete;

    // A share for one connection from peer, given back when it is
    // destroyed. The budget must be owned by a shared pointer: the shares
    // and their rooms keep it.
    std::unique_ptr<Share> share(const QHostAddress& peer, Close close);

    qint64 limit() const;
    // A lower limit for tests; what is held stays held.
    void setLimit(qint64 limit);
    qint64 used() const;

private:
    struct Account;

public:
    class Share
    {
    public:
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // Its replies are charged to this user from now on; 0 leaves the
        // owner as it is.
        void chargeTo(qint64 user);
        // Takes room for a reply of bytes; false when this connection must
        // close for it (then nothing is taken).
        bool take(qint64 bytes);
        // What the connection holds now: set after each reply is queued or
        // written, and as the socket writes.
        void hold(qint64 bytes);
        // True once it lost its connection for room.
        bool isClosed() const;
        // Where the work for this connection's answers takes from.
        std::shared_ptr<ReplyRoom> room() const;

    private:
        friend class ReplyBudget;
        explicit Share(std::shared_ptr<Account> account);

        std::shared_ptr<Account> m_account;
    };

private:
    class Room;
    // A user (the address null), or an address (the user 0).
    using Owner = QPair<qint64, QHostAddress>;

    bool makeRoomUnlocked(Account* taker, qint64 bytes);
    Account* victimUnlocked(const Account* taker) const;
    void closeUnlocked(Account* account);
    void forget(Account* account);

    mutable QMutex m_mutex;
    qint64 m_limit;
    qint64 m_used = 0;
    std::vector<Account*> m_accounts;
};
