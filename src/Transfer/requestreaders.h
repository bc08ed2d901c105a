#pragma once

#include "CmdParser/cmdparser.h"

#include <QHostAddress>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>

// The threads that read large requests into their trees, for the command
// channel and the file channel's text requests together:
// request_parse_threads of them, one object the two servers share. However
// many large requests come at once, on either channel, they take that many
// cores, and no more than that many trees exist at a time, each with the
// text it is read from while it is built: a tree counts from the start of
// its read until the last holder of its request lets it go, and a read
// waits, not begun, while the trees of others take every place. A tree of
// a 64 MiB request of small elements takes gigabytes, so without that a
// thread freed by one read would begin the next while the last tree still
// waits for its command.
//
// The threads also do the channels' other long work (a long reply put into
// its frame, a tree freed), which waits for a thread but for no tree.
//
// Work is known by its owner (a server, a connection's command), which
// drops what it has not begun and waits for what has before it goes
// (endWorkOf), so the work may use it to the end.
class RequestReaders
{
public:
    // A request of this many bytes or more is read here, as the largest
    // take seconds; a smaller one on the thread that runs its command.
    static constexpr int kLargeRequestBytes = 64 * 1024;

    using Request = std::shared_ptr<CmdParser::Request>;

    explicit RequestReaders(int threads);
    // Drops the work not begun and waits for the work under way.
    ~RequestReaders();
    RequestReaders(const RequestReaders&) = delete;
    RequestReaders& operator=(const RequestReaders&) = delete;

    int threads() const { return m_threads; }
    // Starts its threads now and keeps them (HeldThreads).
    void holdThreads();

    // Reads a request on a thread once its tree has a place: text() makes
    // the request's text there (decoding is part of the cost, and the text
    // lives no longer than the read), done() gets the request there and
    // hands it to the thread that makes its command. The tree keeps its
    // place until no one holds the request.
    void read(const void* owner, std::function<QString()> text, const QHostAddress& peer,
              std::function<void(Request)> done);
    // Other work on a thread.
    void run(const void* owner, std::function<void()> work);
    // Drops the owner's work not begun yet and waits for its work under way.
    // Never called on one of the threads.
    void endWorkOf(const void* owner);

    // Trees that exist now, their reads begun included.
    int trees() const;

private:
    class State;

    const int m_threads;
    std::shared_ptr<State> m_state;
    // After the state, so it goes first: its threads use the state to the
    // end.
    QThreadPool m_pool;
};
