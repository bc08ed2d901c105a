#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

class QSqlDatabase;

// Where each person logged in with his password lately (his desks), kept
// in the table known_desks so that a restart does not forget them: the
// login throttle gives them a budget of their own against the guesses of
// others. A desk is written when it is new and again now and then while in
// use, never at every login; the table holds an account's newest few and
// loses what is older than the throttle keeps at each start.
namespace KnownDesks {

struct Desk
{
    QString account; // as the login throttle counts it
    QString peer;    // as the login throttle counts it
    QDateTime lastLogin;
};

// The desks logged in from since, newest first, at most maxRows; on db,
// or on a connection of its own when db is null. Empty when the table
// cannot be read (logged).
QList<Desk> read(const QDateTime& since, int maxRows, QSqlDatabase* db = nullptr);

// Queued on the SQL command thread: the desk, and of its account's only the
// newest perAccount kept.
void store(const Desk& desk, int perAccount);

// Queued on the SQL command thread: the desks last used before since go.
void forgetBefore(const QDateTime& since);

} // namespace KnownDesks
