#pragma once

#include "Commands/loginplace.h"
#include "Commands/replyroom.h"
#include "records/sessionuserinfo.h"
#include "workscheduler.h"

#include <QHostAddress>
#include <QString>

#include <memory>

class QIODevice;

// Who asks: what the command frame hands a command before it runs, so that
// the command never looks up by itself whom it serves.
struct CommandContext
{
    // The session the request acts under; empty for a request that needs
    // none.
    QString sessionId;
    // That session's record as the registry held it when the request came;
    // an empty record (user id 0) for a request without a session.
    SessionUserInfo user;
    // The client connection the command answers on; not owned.
    QIODevice* connection = nullptr;
    // The connection's own address (an IPv4 peer seen through an IPv6
    // listener as IPv4); null when the connection has none.
    QHostAddress peer;
    // Set once the connection has gone, so that work on another thread
    // learns nobody waits for its answer; null when there is no connection
    // to watch.
    WorkScheduler::Gone gone;
    // The connection's room in the budget of unread replies, which work
    // building a large answer takes from; null when the channel bounds
    // none.
    std::shared_ptr<ReplyRoom> replyRoom;
    // The connection's place on its channel, which a login charges to its
    // user before it makes the session; null when the channel charges no
    // logins.
    std::shared_ptr<LoginPlace> loginPlace;
};
