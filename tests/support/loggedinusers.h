#pragma once

#include "commandclient.h"
#include "replyshape.h"

#include <QMap>
#include <QString>

#include <memory>

// The command clients of an end-to-end test, one logged in per user id, each
// on its own connection so that a request's session is its connection's too.
class LoggedInUsers
{
public:
    // True once the login's reply carried a session.
    bool logIn(quint16 port, qint64 id, const QString& loginRequest)
    {
        auto client = std::make_shared<CommandClient>();
        if (!client->connectTo(port))
            return false;
        m_sessions[id] = ReplyShape::loginSessionId(client->request(loginRequest));
        m_clients[id] = client;
        return !m_sessions[id].isEmpty();
    }
    QString session(qint64 id) const { return m_sessions.value(id); }
    CommandClient& client(qint64 id) { return *m_clients[id]; }
    void clear()
    {
        m_clients.clear();
        m_sessions.clear();
    }

private:
    QMap<qint64, std::shared_ptr<CommandClient>> m_clients;
    QMap<qint64, QString> m_sessions;
};
