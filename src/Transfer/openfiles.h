#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

class QHostAddress;
class QThread;

// Open files are budgeted like memory. A thread whose event loop cannot make
// its wake-up descriptor ends the whole process, and so may a library that
// finds none, so the server's own descriptors (its threads, pools,
// databases, logs, what its work opens for a while) come first and are
// never lent to a peer: what peers hold (the descriptors of the waiting
// newcomers, and of each place: its socket, and on the file and SOAP
// channels its thread's) is counted as it is taken (Held), against the
// current limit less the server's own, and a connection that would pass it
// is refused, never served half. The pools start their threads at start and
// keep them (HeldThreads), so a limit lowered while the server runs finds
// no thread of its own still to be made.
//
// At start the channels are fitted to the limit (fit): the server's own
// first, then places (never below what several clients need), then waiting
// lists with what is left; below that least the start fails. A limit
// changed while the server runs is fitted again.
namespace OpenFiles {

// What each holds, measured on the real server (tst_openfilescosts holds
// the table to what the process is seen to hold).
//
// A thread's event loop: its wake-up (an eventfd).
constexpr int kEventLoop = 1;
// A database connection: the file and its -wal (SQLite opens the -shm once
// for the process).
constexpr int kDatabase = 2;
constexpr int kSocket = 1;
// A newcomer waiting for a place holds its bare socket.
constexpr int kWaiting = kSocket;
// A command connection is its socket: its requests run on the main thread
// and the pools.
constexpr int kCommandPlace = kSocket;
// A file connection: its thread, which for a copy opens the storage
// database and reads one version file while it writes another (a download
// under way is seen to hold its socket, its event loop and the file sent).
constexpr int kFilePlace = kSocket + kEventLoop + kDatabase + 2;
// A SOAP connection: its thread, the storage database while it answers and
// the spool file an answer is written to before it is sent (an answered
// one is seen to hold its socket and its event loop).
constexpr int kSoapPlace = kSocket + kEventLoop + kDatabase + 1;
// A thread of one of the server's pools: its event loop, and the storage
// and warehouse databases the work on it opens while it runs.
constexpr int kPoolThread = kEventLoop + 2 * kDatabase;
// What the started server holds apart from its connections and its pools'
// threads: the standard streams and logs, the listeners and the control
// socket, its own threads' event loops, the main thread's and the SQL
// thread's databases, the waiting lists' epoll descriptors.
constexpr int kOwnAtStart = 30;
// Wake-ups kept for the server's own event loops made in the moment a limit
// is lowered below what is open (keepWakeups), held from the start. A
// connection's thread has its own made for it (startWithWakeup), counted
// in its place.
constexpr int kWakeupReserve = 8;
// What its work opens for a while: a backup's 7z with its pipes, the client
// product's server program, mail and directory connections, the reading of
// the local addresses, the files a reload or a report opens, a spare to
// refuse with (refusePending), a connection each listener has accepted
// before it is counted, and the wake-ups kept in reserve.
constexpr int kOwnAtWork = 40 + kWakeupReserve;

// Fewer places than these do not serve several clients: a dozen logged in
// at once, each keeping its command connection open (a second one for a
// while) with room left to log in, each downloading; a few outside systems
// asking at once.
constexpr int kLeastClients = 12;
constexpr int kLeastCommandPlaces = 2 * kLeastClients + 8;
constexpr int kLeastFilePlaces = 2 * kLeastClients;
constexpr int kLeastSoapPlaces = 8;
// A waiting list this short still lets a client whose request follows its
// connection within a moment wait for it among a flood's newcomers.
constexpr int kLeastWaiting = 32;

struct Channel
{
    // As its log lines name it ("command server").
    const char* name;
    int places;
    int waiting;
    // Descriptors of one place (kCommandPlace, kFilePlace, kSoapPlace).
    int perPlace;
    // No fewer places than this (kLeast…Places).
    int leastPlaces;
};

struct Fit
{
    enum Outcome {
        // Everything fits as set.
        Whole,
        // Waiting lists lowered, or places too.
        Lowered,
        // Not even the least fits: the server does not start; while it
        // runs, each channel's least is cut in the same proportion until
        // it fits.
        TooLow,
    };
    std::vector<Channel> channels;
    Outcome outcome = Whole;
};

// The server's own descriptors, with poolThreads threads in its pools.
qint64 own(int poolThreads);
// What the channels as given and the server's own take.
qint64 needed(const std::vector<Channel>& channels, int poolThreads);
// The least limit the server serves several clients under.
qint64 least(const std::vector<Channel>& channels, int poolThreads);
// What the channels may admit within limit descriptors: the server's own
// first; each channel's least places and waiting list; then places up to
// what is set, each channel's in proportion to what they take above its
// least; then the waiting lists with what is left. Below the least, the
// least of each cut in proportion to what is left after the server's own.
Fit fit(const std::vector<Channel>& channels, int poolThreads, qint64 limit);
// The one line that says what a lowered fit admits, against what was set,
// and what the limit costs.
QString loweredLine(const std::vector<Channel>& set, const Fit& fitted, qint64 limit, qint64 needed);
// The one line of a start under a limit below the least.
QString tooLowLine(qint64 limit, qint64 least);

// The soft limit of open files, raised first towards wanted (never past the
// hard limit) where it is lower; raisedFrom is set to the limit before when
// it was raised, to 0 otherwise.
qint64 raiseLimit(qint64 wanted, qint64* raisedFrom = nullptr);
// The soft limit before raiseLimit first raised it in this process; 0 when
// it has not.
qint64 raisedFrom();
// The current soft limit, read afresh (another process may change it).
qint64 limit();

// The server's own descriptors, never lent to peers (0 until set: tests of
// one piece have no server around them).
void setOwn(qint64 own);
// What peers hold now.
qint64 held();
// Of that, what places given back still hold until their connections'
// threads have ended: it comes back soon.
qint64 returning();

// Says when descriptors come back, to those that found too few: once after
// each awaitReturn(), from whichever thread gave them back, so its
// receivers connect queued.
class Returns : public QObject
{
    Q_OBJECT

signals:
    void returned();
};
Returns& returns();
// The caller found too few descriptors and waits for some to come back.
void awaitReturn();
// Whether peers may hold more descriptors within the current limit.
bool roomFor(int more);
// Whether the channels are fitted below what they are set to: the limit then
// holds just what each is given, and what one channel's places hold past
// their count is another's.
void setLowered(bool lowered);
bool lowered();

// Descriptors a peer holds, counted from construction to destruction (or
// release()).
class Held
{
public:
    Held() = default;
    explicit Held(int count);
    ~Held();
    Held(Held&& other) noexcept;
    Held& operator=(Held&& other) noexcept;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    void release();
    // Its place has been given back: counted in returning() until released.
    void returnSoon();
    int count() const { return m_count; }

private:
    int m_count = 0;
    bool m_returning = false;
};

// For an accept that failed for lack of descriptors: each connection
// waiting in listener's queue is taken with a descriptor held in reserve
// for this, closed, and told to refused with its peer, so its client hears
// it was refused instead of waiting in the queue. At most kMaxRefusedAtOnce
// a call. The reserve is taken at the first call, or by keepSpare.
constexpr int kMaxRefusedAtOnce = 64;
void refusePending(qintptr listener, const std::function<void(const QHostAddress& peer)>& refused);
// Takes the reserve descriptor now, while there are descriptors (at start).
void keepSpare();

// A thread's event loop makes its wake-up (an eventfd) as the thread
// starts, and GLib and Qt end the process when it cannot. A limit lowered
// below what is open (prlimit from outside) leaves no slot under it for a
// thread already starting, before the server can see the change, and under
// a flood connections' threads start by the hundred a second. So a
// connection's thread starts with its wake-up in hand (startWithWakeup):
// made where the thread is started, before it is, and kept in a reserve
// until the thread has made its own. An eventfd that fails for want of
// descriptors is served from that reserve (this program's eventfd stands in
// for the C library's, for every caller). A few more wake-ups are kept
// there from the start (keepWakeups) for the rare thread of the server's
// own started in such a moment (a documents reload's reader), made whole
// again once descriptors allow: they cover a race, never a flood.
void keepWakeups();
// How many wake-ups were served from the reserve since the last call.
int wakeupsTaken();

enum class ThreadStart {
    Started,
    // No wake-up could be made for it: the thread was not started.
    NoDescriptors,
    // The system made no thread (QThread::start failed).
    NoThread,
};
// Starts thread once a wake-up for its event loop is made and kept for it.
ThreadStart startWithWakeup(QThread* thread);

// The refusal a peer's log line gives ("refuses a connection: too many open
// files;").
constexpr const char* kRefusal = "too many open files;";

} // namespace OpenFiles
