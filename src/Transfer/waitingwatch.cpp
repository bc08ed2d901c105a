#include "Transfer/waitingwatch.h"

#include "Transfer/openfiles.h"
#include "Transfer/peerlimits.h"
#include "Transfer/requestevidence.h"
#include "Transfer/socketread.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>

#include <sys/epoll.h>
#include <unistd.h>

namespace {

// The descriptor stands for the newcomer while it waits.
const void* keyOf(qintptr descriptor)
{
    return reinterpret_cast<const void*>(descriptor);
}

qintptr descriptorOf(const void* key)
{
    return reinterpret_cast<qintptr>(key);
}

// Drained at once from the kernel; a flood's arrivals beyond one pass's
// worth wait for the next pass of the event loop, so the listener's other
// work goes on between.
constexpr int kBatch = 64;
constexpr int kBatchesPerPass = 16;

quint64 tagOf(int descriptor, quint32 added)
{
    return quint64(added) << 32 | quint32(descriptor);
}

} // namespace

WaitingWatch::WaitingWatch(Admission* admission, Framing framing, QObject* parent)
    : QObject(parent)
    , m_admission(admission)
{
    m_admission->setProbe([framing = std::move(framing)](const void* key) {
        return framing(RequestEvidence::peek(descriptorOf(key)));
    });
    open();
}

WaitingWatch::~WaitingWatch()
{
    m_admission->refuseWaiting();
    delete m_notifier;
    if (m_epoll >= 0)
        ::close(m_epoll);
}

void WaitingWatch::closeDescriptor(qintptr descriptor)
{
    ::close(int(descriptor));
}

// A failed open is tried again with the next newcomer: the process may have
// been out of descriptors a moment.
bool WaitingWatch::open()
{
    if (m_epoll >= 0)
        return true;
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        return false;
    m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &WaitingWatch::drain);
    return true;
}

// A peer that connects and leaves before it is seen is closed at once.
void WaitingWatch::offer(qintptr descriptor, Enter enter)
{
    if (SocketRead::peek(descriptor) == SocketRead::Waiting::Ended) {
        closeDescriptor(descriptor);
        return;
    }
    // Past what peers may hold of the open-files limit, the server's own
    // descriptors would go next: a waiting newcomer gives its descriptor
    // back, the one lowest by the order, so a flood that holds the
    // descriptors cannot keep a client that has sent its request out.
    const char* crowded = OpenFiles::roomFor(OpenFiles::kWaiting) ? nullptr : OpenFiles::kRefusal;
    const void* key = keyOf(descriptor);
    const bool waits = m_admission->offer(
        PeerLimits::peerOf(descriptor), key,
        [this, descriptor, enter = std::move(enter)](std::shared_ptr<Admission::Place> place) {
            remove(descriptor);
            enter(descriptor, std::move(place));
        },
        [this, descriptor] {
            remove(descriptor);
            closeDescriptor(descriptor);
        },
        crowded, RequestEvidence::connectedMs(descriptor));
    // Bytes that came since the admission looked wake the watch as soon as
    // it is added.
    if (waits && !add(descriptor))
        m_admission->refuse(key, "cannot watch it;");
}

bool WaitingWatch::add(qintptr descriptor)
{
    if (!open())
        return false;
    const quint32 added = ++m_added;
    epoll_event event = {};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.u64 = tagOf(int(descriptor), added);
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, int(descriptor), &event) != 0)
        return false;
    m_watched.insert(int(descriptor), added);
    return true;
}

void WaitingWatch::remove(qintptr descriptor)
{
    if (m_watched.remove(int(descriptor)) == 0)
        return;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, int(descriptor), nullptr);
}

// What each look does may admit, refuse or close other newcomers drained
// in the same batch: the table of those watched says which events still
// stand for theirs.
void WaitingWatch::drain()
{
    std::array<epoll_event, kBatch> events;
    for (int pass = 0; pass < kBatchesPerPass; ++pass) {
        const int ready = ::epoll_wait(m_epoll, events.data(), kBatch, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < ready; ++i) {
            const int descriptor = int(quint32(events[i].data.u64));
            const quint32 added = quint32(events[i].data.u64 >> 32);
            if (watching(descriptor, added))
                changed(descriptor, added, events[i].events);
        }
        if (ready < kBatch)
            return;
    }
}

bool WaitingWatch::watching(int descriptor, quint32 added) const
{
    const auto watched = m_watched.constFind(descriptor);
    return watched != m_watched.constEnd() && watched.value() == added;
}

// A peer that has shut its side with its request whole may still read the
// answer; with less, or with nothing, it never completes it.
void WaitingWatch::changed(int descriptor, quint32 added, quint32 events)
{
    const void* key = keyOf(descriptor);
    if ((events & (EPOLLHUP | EPOLLERR)) == 0) {
        const Admission::Evidence shown = m_admission->look(key);
        if ((events & EPOLLRDHUP) == 0 || shown >= Admission::Evidence::Whole || !watching(descriptor, added))
            return;
    }
    remove(descriptor);
    m_admission->withdraw(key);
    closeDescriptor(descriptor);
}
