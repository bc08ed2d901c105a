#include "openfiles.h"

#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>
#include <limits>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace OpenFiles {

namespace {

qint64 sumOf(const std::vector<Channel>& channels, int Channel::*count, int perUnit(const Channel&))
{
    qint64 sum = 0;
    for (const Channel& channel : channels)
        sum += qint64(channel.*count) * perUnit(channel);
    return sum;
}

int onePerUnit(const Channel&)
{
    return 1;
}

int perPlace(const Channel& channel)
{
    return channel.perPlace;
}

// Lowers each channel's count to fit room descriptors: least of each kept,
// the rest of room shared in proportion to what each takes above it.
// Assumes room holds the least and not all.
void lowerTo(std::vector<Channel>& channels, int Channel::*count, int least, int perUnit(const Channel&),
             qint64 room)
{
    qint64 leastCost = 0;
    qint64 aboveCost = 0;
    for (const Channel& channel : channels) {
        const int kept = std::min(channel.*count, least);
        leastCost += qint64(kept) * perUnit(channel);
        aboveCost += qint64(channel.*count - kept) * perUnit(channel);
    }
    const qint64 shared = room - leastCost;
    for (Channel& channel : channels) {
        const int kept = std::min(channel.*count, least);
        channel.*count = kept + int((channel.*count - kept) * shared / aboveCost);
    }
}

void keepLeast(std::vector<Channel>& channels, int Channel::*count, int least)
{
    for (Channel& channel : channels)
        channel.*count = std::min(channel.*count, least);
}

qint64 ownDescriptors(int workerThreads)
{
    return kOwnDescriptors + qint64(workerThreads) * kThreadDescriptors;
}

QMutex g_spareMutex;
int g_spare = -1;

int openSpare()
{
    return ::eventfd(0, EFD_CLOEXEC);
}

} // namespace

qint64 needed(const std::vector<Channel>& channels, int workerThreads)
{
    return sumOf(channels, &Channel::places, perPlace) + sumOf(channels, &Channel::waiting, onePerUnit)
           + ownDescriptors(workerThreads);
}

Fit fit(const std::vector<Channel>& channels, int workerThreads, qint64 limit)
{
    Fit result{channels, Fit::Whole};
    const qint64 room = limit - ownDescriptors(workerThreads);
    const qint64 places = sumOf(channels, &Channel::places, perPlace);
    if (places + sumOf(channels, &Channel::waiting, onePerUnit) <= room)
        return result;
    result.outcome = Fit::Lowered;
    keepLeast(result.channels, &Channel::waiting, kLeastWaiting);
    const qint64 leastWaiting = sumOf(result.channels, &Channel::waiting, onePerUnit);
    if (room - places >= leastWaiting) {
        result.channels = channels;
        lowerTo(result.channels, &Channel::waiting, kLeastWaiting, onePerUnit, room - places);
        return result;
    }
    std::vector<Channel> onePlace = result.channels;
    keepLeast(onePlace, &Channel::places, 1);
    if (room - leastWaiting < sumOf(onePlace, &Channel::places, perPlace)) {
        result.channels = onePlace;
        result.outcome = Fit::AtLeast;
        return result;
    }
    lowerTo(result.channels, &Channel::places, 1, perPlace, room - leastWaiting);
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
    QString line = QStringLiteral("the open-files limit of %1 holds less than the channels admit as set (%2 "
                                  "descriptors), so they admit: %3")
                       .arg(limit)
                       .arg(needed)
                       .arg(admitted.join(QStringLiteral(", ")));
    if (fitted.outcome == Fit::AtLeast)
        line += QStringLiteral("; even these pass it, and what does not fit is refused");
    return line;
}

qint64 raiseLimit(qint64 wanted)
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return limit();
    if (files.rlim_cur != RLIM_INFINITY && qint64(files.rlim_cur) < wanted && files.rlim_cur < files.rlim_max) {
        rlimit raised = files;
        raised.rlim_cur = files.rlim_max == RLIM_INFINITY ? rlim_t(wanted) : std::min(rlim_t(wanted), files.rlim_max);
        // Refused under a sandbox that forbids it: the limit stays, and the
        // fit lowers what the channels admit.
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    return limit();
}

qint64 limit()
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY
        || files.rlim_cur > rlim_t(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return qint64(files.rlim_cur);
}

bool leavesHeadroom(qintptr descriptor)
{
    return descriptor + 1 + kHeadroom <= limit();
}

bool available(int count)
{
    std::vector<int> taken;
    taken.reserve(std::size_t(std::max(count, 0)));
    while (int(taken.size()) < count) {
        const int descriptor = openSpare();
        if (descriptor < 0)
            break;
        taken.push_back(descriptor);
    }
    for (const int descriptor : taken)
        ::close(descriptor);
    return int(taken.size()) >= count;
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
