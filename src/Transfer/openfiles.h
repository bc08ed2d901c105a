#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

class QHostAddress;

// Every connection costs the server descriptors: its socket, and on the file
// and SOAP channels a thread whose event loop, database connections and
// files take more. A thread whose event loop cannot get its descriptors ends
// the whole process, so the process's open-files limit is a bound like the
// others: at start the channels' places and waiting lists are fitted to it
// (fit; the waiting lists are lowered first, then the places), and at run
// time a connection is refused, never served half, while the descriptors it
// would need are not there: one accepted too near the limit (Linux hands out
// the lowest free number, so a high one means few are left), one whose
// thread could not get its own, and those a listener could not even accept
// (refusePending).
namespace OpenFiles {

// A connection's own thread: the wakeup of its event loop (a pipe of two
// where the system has no eventfd), two database connections (each the file
// and its -wal; SQLite opens the -shm once for the process) and the two
// files of a copy.
constexpr int kThreadDescriptors = 2 + 2 * 2 + 2;
// A connection of the command channel is its socket; one of the file or
// SOAP channel has a thread as well.
constexpr int kSocketPlace = 1;
constexpr int kThreadPlace = 1 + kThreadDescriptors;
// What the server holds apart from its connections and worker threads: the
// standard streams and logs, the listeners and the control socket, the
// service's own threads, the main thread's and the SQL thread's database
// connections, a backup's 7z with its pipes, directory and mail
// connections, and a margin for what a library opens for a moment.
constexpr int kOwnDescriptors = 128;
// A connection is refused when fewer than this would be left free: room
// for its thread's descriptors and a worker's.
constexpr int kHeadroom = 2 * kThreadDescriptors;
// A channel's waiting list is lowered no further. A flood of new addresses
// fills it faster than a client's first bytes come, and the silent
// longest go first (Admission): the list is what gives a quiet client the
// moment it needs to speak.
constexpr int kLeastWaiting = 128;

struct Channel
{
    // As its log lines name it ("command server").
    const char* name;
    int places;
    int waiting;
    // Descriptors of one place: kSocketPlace or kThreadPlace.
    int perPlace;
};

struct Fit
{
    enum Outcome {
        // Everything fits as set.
        Whole,
        // Waiting lists lowered, or places too.
        Lowered,
        // At their least (kLeastWaiting, one place each) and still past the
        // limit: the run-time checks refuse what does not fit.
        AtLeast,
    };
    std::vector<Channel> channels;
    Outcome outcome = Whole;
};

// The descriptors that the channels, workerThreads threads of the server's
// pools (each kThreadDescriptors) and kOwnDescriptors take at most.
qint64 needed(const std::vector<Channel>& channels, int workerThreads);
// What the channels may admit within limit descriptors. Waiting lists are
// lowered first, each in proportion to its size above kLeastWaiting; then
// places, each channel's in proportion to the descriptors they take, down
// to one.
Fit fit(const std::vector<Channel>& channels, int workerThreads, qint64 limit);
// The one line that says what a lowered fit admits, against what was set.
QString loweredLine(const std::vector<Channel>& set, const Fit& fitted, qint64 limit, qint64 needed);

// The soft limit of open files, raised first towards wanted (never past the
// hard limit) where it is lower and the system lets the process raise it.
qint64 raiseLimit(qint64 wanted);
qint64 limit();

// Whether a connection just accepted on descriptor leaves kHeadroom free
// below the limit.
bool leavesHeadroom(qintptr descriptor);
// Whether count more descriptors can be had now: they are taken and given
// back at once.
bool available(int count);

// For an accept that failed for lack of descriptors: each connection
// waiting in listener's queue is taken with a descriptor held in reserve
// for this, closed, and told to refused with its peer, so its client hears
// it was refused instead of waiting in the queue. At most kMaxRefusedAtOnce
// a call. The reserve is taken at the first call, or by keepSpare.
constexpr int kMaxRefusedAtOnce = 64;
void refusePending(qintptr listener, const std::function<void(const QHostAddress& peer)>& refused);
// Takes the reserve descriptor now, while there are descriptors (at start).
void keepSpare();

// The refusal a peer's log line gives ("refuses a connection: too many open
// files;").
constexpr const char* kRefusal = "too many open files;";

} // namespace OpenFiles
