#pragma once

#include "commandclient.h"
#include "replyshape.h"
#include "sessionusers.h"
#include "waitmargin.h"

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
    return WaitMargin::timed([port] {
        CommandClient client;
        return client.connectTo(port) && !ReplyShape::loginSessionId(client.request(loginRequest())).isEmpty();
    });
}

// login logs in with password on a connection of its own; the time it
// took, -1 without a session.
inline qint64 timedLoginAs(quint16 port, const QString& login, const QString& password)
{
    return WaitMargin::timed([&] {
        CommandClient client;
        return client.connectTo(port)
               && !ReplyShape::loginSessionId(client.request(loginRequestFor(login, password))).isEmpty();
    });
}

// The logins made while other work ran: the slowest one's milliseconds (-1
// when one failed), and the milliseconds until the work was done.
struct LoginsMeanwhile
{
    qint64 slowestMs = 0;
    qint64 workMs = 0;
};

// Logs login in with password on new connections to port, one after
// another, until done() holds or a minute has passed. For the tests that
// show no login waiting behind another connection's work.
inline LoginsMeanwhile loginsUntil(quint16 port, const QString& login, const QString& password,
                                   const std::function<bool()>& done)
{
    QElapsedTimer sent;
    sent.start();
    LoginsMeanwhile logins;
    while (!done() && sent.elapsed() < 60000) {
        const qint64 ms = timedLoginAs(port, login, password);
        logins.slowestMs = ms < 0 ? -1 : qMax(logins.slowestMs, ms);
        if (ms < 0)
            break;
    }
    logins.workMs = sent.elapsed();
    return logins;
}

// loginsUntil the worker's connection has a reply, put in reply.
inline LoginsMeanwhile loginsUntilReply(CommandClient& worker, quint16 port, const QString& login,
                                        const QString& password, QString* reply)
{
    return loginsUntil(port, login, password, [&worker, reply] {
        *reply = worker.nextReply(10);
        return !reply->isNull();
    });
}

} // namespace SessionUsers
