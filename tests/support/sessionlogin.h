#pragma once

#include "commandclient.h"
#include "replyshape.h"
#include "sessionusers.h"

#include <QElapsedTimer>
#include <QTest>

#include <functional>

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

// Logs login in with password on new connections to port, one after
// another, until done() holds or a minute has passed: the slowest login's
// milliseconds, -1 when a login fails. For the tests that show no login
// waiting behind another connection's work.
inline qint64 slowestLoginUntil(quint16 port, const QString& login, const QString& password,
                                const std::function<bool()>& done)
{
    QElapsedTimer sent;
    sent.start();
    qint64 slowest = 0;
    while (!done() && sent.elapsed() < 60000) {
        CommandClient other;
        if (!other.connectTo(port))
            return -1;
        QElapsedTimer answered;
        answered.start();
        const QString session = ReplyShape::loginSessionId(other.request(loginRequestFor(login, password)));
        slowest = qMax(slowest, answered.elapsed());
        if (session.isEmpty())
            return -1;
    }
    return slowest;
}

// slowestLoginUntil the worker's connection has a reply, put in reply.
inline qint64 slowestLoginUntilReply(CommandClient& worker, quint16 port, const QString& login,
                                     const QString& password, QString* reply)
{
    return slowestLoginUntil(port, login, password, [&worker, reply] {
        *reply = worker.nextReply(10);
        return !reply->isNull();
    });
}

} // namespace SessionUsers
