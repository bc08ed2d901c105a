#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

// The logins waiting for the command channel's thread, worked in turns by
// account. Under a flood of logins that thread spends most of its time on
// their work (the account's lookup, the session, the large answer), and
// reading a login costs a small part of that: so logins are read as they
// come and wait here, and the accounts take turns, each its next login,
// one account's logins, or many accounts' in turn, holding up another
// account's login by one login of each account at most, wherever they come
// from. Within an account's turn the logins from its person's desks
// (LoginThrottle::isDesk) go first, then its addresses take turns, each its
// oldest: however many addresses name the account, the person at his desk
// is next in its turn, and one at another address waits for a login of
// each address before it. Between passes of at most WorkTurns::kLoginPassMs
// the thread goes back to reading and admitting connections, so that a
// login that comes later still joins the turns soon. What waits is the
// logins whose connections hold places (the admission bounds them); one
// whose connection has gone is dropped in its turn. The command channel's
// thread only.
class LoginTurns : public QObject
{
    Q_OBJECT

public:
    // The command channel's, made on its thread at first use.
    static LoginTurns* instance();

    // Runs work in the account's turn, from the event loop; peer as the
    // throttle counts it, atDesk when it is one of the person's desks.
    void queue(const QString& account, const QString& peer, bool atDesk, std::function<void()> work);
    int waiting() const { return m_waiting; }

private:
    using Logins = std::deque<std::function<void()>>;
    // One account's logins waiting: the desks' in the order they came, the
    // others by address, the addresses in the order their turns come.
    struct AccountLogins
    {
        Logins fromDesks;
        QHash<QString, Logins> byPeer;
        std::deque<QString> peerTurns;

        bool isEmpty() const { return fromDesks.empty() && peerTurns.empty(); }
        std::function<void()> takeNext();
    };

    void schedulePass();
    void runPass();

    QHash<QString, AccountLogins> m_logins;
    // The accounts with logins, in the order their turns come.
    std::deque<QString> m_turns;
    int m_waiting = 0;
    bool m_passDue = false;
};
