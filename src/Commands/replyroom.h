#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

// A connection's room in the server's budget of unread replies, which the
// channel hands to the commands it runs. The budget counts what waits in the
// sockets; an answer that is still being built (a listing of tens of
// megabytes, on a worker) is memory as well, so the work takes room for it
// here first, and a client that asks for many and reads none cannot hold
// more than the budget in all. Safe from any thread; it may outlive its
// connection (then it has no room to give).
class ReplyRoom
{
public:
    virtual ~ReplyRoom() = default;

    // The connection's replies are charged to this user from now on (the
    // session user of the request being run); the address counts until one
    // is known.
    virtual void chargeTo(qint64 user) = 0;
    // Takes room for bytes. False when there is none to be made without
    // closing this connection: its user holds the most, so the connection
    // is closed (as for a reply refused for room), and the work ends
    // without an answer.
    virtual bool take(qint64 bytes) = 0;
    virtual void giveBack(qint64 bytes) = 0;
};

// What one answer's work holds of its connection's ReplyRoom while it is
// built and carried to the command's thread. Copies share the one charge,
// which is given back when the last of them goes or at release(), when the
// answer is handed to the channel (which counts it from there on, not twice).
// Without a room it charges nothing and always has room.
class ReplyCharge
{
public:
    ReplyCharge() = default;
    explicit ReplyCharge(std::shared_ptr<ReplyRoom> room);

    // Holds bytes from now on, more or fewer than before. False when the
    // room had none for the growth: the answer is not to be made.
    bool hold(qint64 bytes);
    void release();
    qint64 held() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// An answer made on a worker in the channels' CP1251, with what it holds of
// its connection's reply room until it is handed to the channel. Empty bytes:
// no answer is to be sent (its client has gone, or the room had none).
struct ChargedReply
{
    QByteArray bytes;
    ReplyCharge charge;

    // The bytes, their room given back: the channel counts them from here
    // on, as a reply it holds.
    QByteArray handOver() const;
};
