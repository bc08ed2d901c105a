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
// come and wait here, and the accounts take turns, each its oldest login,
// one account's logins, or many accounts' in turn, holding up another
// account's login by one login of each account at most, wherever they come
// from. Between passes of at most WorkTurns::kLoginPassMs the thread goes back to reading
// and admitting connections, so that a login that comes later still joins
// the turns soon. What waits is the logins whose connections hold places
// (the admission bounds them); one whose connection has gone is dropped in
// its turn. The command channel's thread only.
class LoginTurns : public QObject
{
    Q_OBJECT

public:
    // The command channel's, made on its thread at first use.
    static LoginTurns* instance();

    // Runs work in the account's turn, from the event loop.
    void queue(const QString& account, std::function<void()> work);
    int waiting() const { return m_waiting; }

private:
    void schedulePass();
    void runPass();

    // Each account's logins, oldest first; the accounts with logins in the
    // order their turns come.
    QHash<QString, std::deque<std::function<void()>>> m_logins;
    std::deque<QString> m_turns;
    int m_waiting = 0;
    bool m_passDue = false;
};
