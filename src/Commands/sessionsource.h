#pragma once

// Where the session a request acts under comes from, as the request's
// factory declares it. The command frame checks that session before the
// command runs.
enum class SessionSource {
    // The request needs none: the login, and the requests the administration
    // tools send, which the parser takes only from the local machine.
    None,
    // The request's "session_id" attribute.
    Request,
    // For formats without "session_id": one sent anyway counts, else the
    // session last logged in on the same connection.
    Connection,
};
