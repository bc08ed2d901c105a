#pragma once

#include "commandclient.h"
#include "replyshape.h"
#include "sessionusers.h"

#include <QElapsedTimer>
#include <QTest>

namespace SessionUsers {

// Logs in the session user of that login (the password of the session
// users) on the command port, asking again while the server refuses logins
// as it loads its caches; the session id, empty when none came within ten
// seconds.
inline QString logIn(quint16 port, const QString& login)
{
    CommandClient commands;
    if (!commands.connectTo(port))
        return QString();
    QString request = loginRequest();
    request.replace(QStringLiteral("login=\"Ivanov\""), QStringLiteral("login=\"%1\"").arg(login));
    QString session;
    const bool loggedIn = QTest::qWaitFor(
        [&] { return !(session = ReplyShape::loginSessionId(commands.request(request))).isEmpty(); }, 10000);
    return loggedIn ? session : QString();
}

// Sends the login request on the client's connection (connecting it first),
// asking again while the server refuses logins as it loads its caches; the
// session id, empty when none came within waitMs. The client stays connected
// for the requests that follow.
inline QString logInOn(CommandClient& client, quint16 port, const QString& request, int waitMs)
{
    QString session;
    // The session id says whether the wait ended in a login.
    (void)QTest::qWaitFor(
        [&] {
            return client.connectTo(port)
                   && !(session = ReplyShape::loginSessionId(client.request(request))).isEmpty();
        },
        waitMs);
    return session;
}

// Ivanov logs in on a connection of his own; the time it took, -1 without
// a session.
inline qint64 timedLogin(quint16 port)
{
    QElapsedTimer clock;
    clock.start();
    CommandClient client;
    if (!client.connectTo(port))
        return -1;
    return ReplyShape::loginSessionId(client.request(loginRequest())).isEmpty() ? -1 : clock.elapsed();
}

} // namespace SessionUsers
