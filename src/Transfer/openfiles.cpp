#include "openfiles.h"

#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace OpenFiles {

namespace {

using Count = int Channel::*;
using PerUnit = int (*)(const Channel&);
using Least = int (*)(const Channel&);

qint64 sumOf(const std::vector<Channel>& channels, Count count, PerUnit perUnit)
{
    qint64 sum = 0;
    for (const Channel& channel : channels)
        sum += qint64(channel.*count) * perUnit(channel);
    return sum;
}

int perWaiting(const Channel&)
{
    return kWaiting;
}

int perPlace(const Channel& channel)
{
    return channel.perPlace;
}

int leastPlaces(const Channel& channel)
{
    return channel.leastPlaces;
}

int leastWaiting(const Channel&)
{
    return kLeastWaiting;
}

qint64 costOf(const std::vector<Channel>& channels)
{
    return sumOf(channels, &Channel::places, perPlace) + sumOf(channels, &Channel::waiting, perWaiting);
}

// Each channel's count at its least, or as set where that is less.
std::vector<Channel> atLeast(std::vector<Channel> channels, Count count, Least least)
{
    for (Channel& channel : channels)
        channel.*count = std::min(channel.*count, least(channel));
    return channels;
}

// Lowers each channel's count to fit room descriptors: each one's least
// kept, the rest of room shared in proportion to what each takes above it.
// Assumes room holds the least and not all.
void lowerTo(std::vector<Channel>& channels, Count count, Least least, PerUnit perUnit, qint64 room)
{
    const std::vector<Channel> kept = atLeast(channels, count, least);
    const qint64 leastCost = sumOf(kept, count, perUnit);
    const qint64 aboveCost = sumOf(channels, count, perUnit) - leastCost;
    const qint64 shared = room - leastCost;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const int above = channels[i].*count - kept[i].*count;
        channels[i].*count = kept[i].*count + int(qint64(above) * shared / aboveCost);
    }
}

// Each channel's places and waiting list cut in the same proportion, so that
// all fit room: below the least, what is open must still fit the limit, or
// an event loop polling more descriptors than it admits could not wait.
void shareBelowLeast(std::vector<Channel>& channels, qint64 room)
{
    const qint64 cost = costOf(channels);
    for (Channel& channel : channels) {
        channel.places = room <= 0 ? 0 : int(qint64(channel.places) * room / cost);
        channel.waiting = room <= 0 ? 0 : int(qint64(channel.waiting) * room / cost);
    }
}

// Peers' descriptors, and the server's own that are never lent to them.
std::atomic<qint64> g_held{0};
std::atomic<qint64> g_returning{0};
std::atomic<bool> g_awaited{false};
std::atomic<qint64> g_own{0};
std::atomic<bool> g_lowered{false};
std::atomic<qint64> g_raisedFrom{0};

QMutex g_spareMutex;
int g_spare = -1;

// The kernel's own, past the stand-in below.
int makeEventfd(unsigned int value, int flags)
{
    return int(::syscall(SYS_eventfd2, value, flags));
}

int openSpare()
{
    return makeEventfd(0, EFD_CLOEXEC);
}

// Plain C++ locks only: taken inside GLib and Qt while a thread starts. The
// reserve holds the few kept from the start and one for each thread
// starting with its own (g_starting); what the stand-in takes from it
// allocates nothing, as it runs when descriptors have run out.
std::mutex g_wakeupMutex;
std::vector<int> g_wakeups;
int g_starting = 0;
std::atomic<int> g_wakeupsTaken{0};
// Whether this thread's event loop was served from the reserve: read once
// the thread has made it (startWithWakeup).
thread_local bool t_servedFromReserve = false;

int takeWakeup()
{
    std::lock_guard<std::mutex> locker(g_wakeupMutex);
    if (g_wakeups.empty())
        return -1;
    ++g_wakeupsTaken;
    t_servedFromReserve = true;
    const int wakeup = g_wakeups.back();
    g_wakeups.pop_back();
    return wakeup;
}

bool holdWakeup()
{
    const int wakeup = makeEventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeup < 0)
        return false;
    std::lock_guard<std::mutex> locker(g_wakeupMutex);
    g_wakeups.push_back(wakeup);
    ++g_starting;
    return true;
}

// A thread's start has settled: its event loop made its own wake-up, or
// took one from the reserve (tookOne), or the thread never started. The
// one held for it goes, unless others' starts have left the reserve short:
// then it stays to make it whole.
void settleWakeup(bool tookOne)
{
    std::lock_guard<std::mutex> locker(g_wakeupMutex);
    --g_starting;
    if (!tookOne && int(g_wakeups.size()) > kWakeupReserve + g_starting) {
        ::close(g_wakeups.back());
        g_wakeups.pop_back();
    }
}

// A reserved wake-up made as asked: each is made non-blocking and closed on
// exec, as event loops ask for theirs.
int servedAs(int wakeup, int flags)
{
    const int status = ::fcntl(wakeup, F_GETFL);
    if (status >= 0)
        ::fcntl(wakeup, F_SETFL, (flags & EFD_NONBLOCK) ? status | O_NONBLOCK : status & ~O_NONBLOCK);
    ::fcntl(wakeup, F_SETFD, (flags & EFD_CLOEXEC) ? FD_CLOEXEC : 0);
    return wakeup;
}

} // namespace

void keepWakeups()
{
    std::lock_guard<std::mutex> locker(g_wakeupMutex);
    while (int(g_wakeups.size()) < kWakeupReserve + g_starting) {
        const int wakeup = makeEventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeup < 0)
            return;
        g_wakeups.push_back(wakeup);
    }
}

int wakeupsTaken()
{
    return g_wakeupsTaken.exchange(0);
}

// The thread makes its event loop before it emits started, on itself: a
// wake-up it took from the reserve is known there. A thread that was not
// made emits nothing, and its wake-up is settled here.
ThreadStart startWithWakeup(QThread* thread)
{
    if (!holdWakeup())
        return ThreadStart::NoDescriptors;
    auto unsettled = std::make_shared<std::atomic<bool>>(true);
    QObject::connect(
        thread, &QThread::started, thread,
        [unsettled] {
            if (!unsettled->exchange(false))
                return;
            const bool tookOne = t_servedFromReserve;
            t_servedFromReserve = false;
            settleWakeup(tookOne);
        },
        Qt::DirectConnection);
    thread->start();
    // A thread that has already ended is finished; one never made is neither.
    if (thread->isRunning() || thread->isFinished())
        return ThreadStart::Started;
    if (unsettled->exchange(false))
        settleWakeup(false);
    return ThreadStart::NoThread;
}

qint64 own(int poolThreads)
{
    return kOwnAtStart + kOwnAtWork + qint64(poolThreads) * kPoolThread;
}

qint64 needed(const std::vector<Channel>& channels, int poolThreads)
{
    return costOf(channels) + own(poolThreads);
}

qint64 least(const std::vector<Channel>& channels, int poolThreads)
{
    return needed(atLeast(atLeast(channels, &Channel::places, leastPlaces), &Channel::waiting, leastWaiting),
                  poolThreads);
}

Fit fit(const std::vector<Channel>& channels, int poolThreads, qint64 limit)
{
    Fit result{channels, Fit::Whole};
    const qint64 room = limit - own(poolThreads);
    if (costOf(channels) <= room)
        return result;
    const std::vector<Channel> leastWaitingOnly = atLeast(channels, &Channel::waiting, leastWaiting);
    const std::vector<Channel> leastOfAll = atLeast(leastWaitingOnly, &Channel::places, leastPlaces);
    if (costOf(leastOfAll) > room) {
        result.channels = leastOfAll;
        result.outcome = Fit::TooLow;
        shareBelowLeast(result.channels, room);
        return result;
    }
    result.outcome = Fit::Lowered;
    const qint64 places = sumOf(channels, &Channel::places, perPlace);
    const qint64 waitingAtLeast = sumOf(leastWaitingOnly, &Channel::waiting, perWaiting);
    if (places + waitingAtLeast <= room) {
        lowerTo(result.channels, &Channel::waiting, leastWaiting, perWaiting, room - places);
        return result;
    }
    result.channels = leastWaitingOnly;
    lowerTo(result.channels, &Channel::places, leastPlaces, perPlace, room - waitingAtLeast);
    return result;
}

QString loweredLine(const std::vector<Channel>& set, const Fit& fitted, qint64 limit, qint64 needed)
{
    QStringList admitted;
    for (std::size_t i = 0; i < set.size() && i < fitted.channels.size(); ++i) {
        const Channel& was = set[i];
        const Channel& is = fitted.channels[i];
        admitted << QStringLiteral("%1 %2 of %3 places and %4 of %5 waiting")
                        .arg(QLatin1String(is.name))
                        .arg(is.places)
                        .arg(was.places)
                        .arg(is.waiting)
                        .arg(was.waiting);
    }
    return QStringLiteral("the open-files limit of %1 holds less than the channels admit as set (%2 "
                          "descriptors), so they admit: %3; fewer clients are served at once, and fewer "
                          "newcomers wait for a place under a flood")
        .arg(limit)
        .arg(needed)
        .arg(admitted.join(QStringLiteral(", ")));
}

QString tooLowLine(qint64 limit, qint64 least)
{
    return QStringLiteral("the open-files limit of %1 is below the %2 descriptors that serve several clients on "
                          "each channel; raise it (LimitNOFILE, or ulimit -n) to %2 at least")
        .arg(limit)
        .arg(least);
}

qint64 raiseLimit(qint64 wanted, qint64* raisedFrom)
{
    if (raisedFrom)
        *raisedFrom = 0;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return limit();
    if (files.rlim_cur != RLIM_INFINITY && qint64(files.rlim_cur) < wanted && files.rlim_cur < files.rlim_max) {
        rlimit raised = files;
        raised.rlim_cur = files.rlim_max == RLIM_INFINITY ? rlim_t(wanted) : std::min(rlim_t(wanted), files.rlim_max);
        // The hard limit caps it; a sandbox may refuse it altogether.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            qint64 unraised = 0;
            g_raisedFrom.compare_exchange_strong(unraised, qint64(files.rlim_cur));
            if (raisedFrom)
                *raisedFrom = qint64(files.rlim_cur);
        }
    }
    return limit();
}

qint64 raisedFrom()
{
    return g_raisedFrom;
}

qint64 limit()
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY
        || files.rlim_cur > rlim_t(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return qint64(files.rlim_cur);
}

void setOwn(qint64 own)
{
    g_own = own;
}

qint64 held()
{
    return g_held;
}

qint64 returning()
{
    return g_returning;
}

Returns& returns()
{
    static Returns returns;
    return returns;
}

void awaitReturn()
{
    g_awaited = true;
}

bool roomFor(int more)
{
    return g_held + more <= limit() - g_own;
}

void setLowered(bool lowered)
{
    g_lowered = lowered;
}

bool lowered()
{
    return g_lowered;
}

Held::Held(int count)
    : m_count(count)
{
    g_held += m_count;
}

Held::~Held()
{
    release();
}

Held::Held(Held&& other) noexcept
    : m_count(other.m_count)
    , m_returning(other.m_returning)
{
    other.m_count = 0;
    other.m_returning = false;
}

Held& Held::operator=(Held&& other) noexcept
{
    if (this != &other) {
        release();
        m_count = other.m_count;
        m_returning = other.m_returning;
        other.m_count = 0;
        other.m_returning = false;
    }
    return *this;
}

void Held::release()
{
    if (m_count == 0)
        return;
    g_held -= m_count;
    if (m_returning)
        g_returning -= m_count;
    m_count = 0;
    m_returning = false;
    if (g_awaited && g_awaited.exchange(false))
        emit returns().returned();
}

void Held::returnSoon()
{
    if (m_returning)
        return;
    m_returning = true;
    g_returning += m_count;
}

void keepSpare()
{
    QMutexLocker locker(&g_spareMutex);
    if (g_spare < 0)
        g_spare = openSpare();
}

// The reserve is given up only for the moment of one accept, on the
// listener's thread; another thread may take the descriptor meanwhile, and
// then the accept fails and nothing more is refused this time.
void refusePending(qintptr listener, const std::function<void(const QHostAddress& peer)>& refused)
{
    std::vector<QHostAddress> peers;
    {
        QMutexLocker locker(&g_spareMutex);
        while (int(peers.size()) < kMaxRefusedAtOnce) {
            if (g_spare < 0)
                g_spare = openSpare();
            if (g_spare < 0)
                break;
            ::close(g_spare);
            sockaddr_storage address{};
            socklen_t length = sizeof(address);
            const int accepted =
                ::accept4(int(listener), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
            if (accepted >= 0)
                ::close(accepted);
            g_spare = openSpare();
            if (accepted < 0)
                break;
            peers.emplace_back(reinterpret_cast<const sockaddr*>(&address));
        }
    }
    for (const QHostAddress& peer : peers)
        refused(peer);
}

} // namespace OpenFiles

// Stands in for the C library's eventfd in this program, and so for GLib's
// and Qt's event loops: a wake-up that cannot be made for want of
// descriptors comes from the reserve instead of ending the process.
extern "C" int eventfd(unsigned int value, int flags)
{
    const int made = OpenFiles::makeEventfd(value, flags);
    if (made >= 0 || (errno != EMFILE && errno != ENFILE) || value != 0 || (flags & EFD_SEMAPHORE))
        return made;
    const int failure = errno;
    const int wakeup = OpenFiles::takeWakeup();
    if (wakeup < 0) {
        errno = failure;
        return -1;
    }
    return OpenFiles::servedAs(wakeup, flags);
}
