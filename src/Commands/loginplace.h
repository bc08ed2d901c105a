#pragma once

#include <QtGlobal>

// A connection's place on its channel as a login sees it, which the channel
// hands to the commands it runs. The place is charged to the login's user
// before the session is made: a login past his cap of the channel must
// displace, journal and answer nothing, and a domain login makes its session
// from a completion, long after the request was charged.
class LoginPlace
{
public:
    virtual ~LoginPlace() = default;

    // Charges the connection to user, whose login has been accepted. False
    // when he holds his cap of the channel with none of it free to go: the
    // channel closes the connection, and the login makes nothing.
    virtual bool admitLogin(qint64 user) = 0;
};
