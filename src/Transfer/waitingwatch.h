#pragma once

#include "Transfer/admission.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QtGlobal>

#include <functional>
#include <memory>

class QSocketNotifier;

// The newcomers of one channel waiting for a place, held as their bare
// accepted descriptors, unread, and watched by one epoll descriptor with one
// notifier on it. The event loop's dispatcher walks every notifier on each
// pass and unregisters one by a walk of its list, so a notifier (or a
// socket) for each of thousands waiting would make every arrival cost the
// listener's thread more the more wait; epoll costs each arrival the same.
//
// Edge triggered: each arrival of bytes wakes it once, and the channel's
// admission looks at the newcomer again (its Probe, by the channel's
// framing), so a request arriving in parts is seen whole when its last part
// comes, and bytes left unread wake nobody again. How long ago the system
// made the connection goes with it (RequestEvidence::connectedMs): one that
// has sent nothing is ranked so once it has had its moment to speak. A
// newcomer whose peer has gone (reset, or shut its side before its request
// is whole) is withdrawn and closed; one that has sent a whole request and
// shut its side may still read the answer, and waits on. Lives on the
// listener's thread.
class WaitingWatch : public QObject
{
    Q_OBJECT

public:
    // What the first bytes of a connection show, by the channel's framing
    // (RequestEvidence).
    using Framing = std::function<Admission::Evidence(const QByteArray& head)>;
    // A newcomer has its place: the descriptor is the caller's from now on.
    using Enter = std::function<void(qintptr descriptor, std::shared_ptr<Admission::Place> place)>;

    // Waiting newcomers of admission (which outlives it) are known to it by
    // their descriptors; their probe reads framing off what they hold.
    WaitingWatch(Admission* admission, Framing framing, QObject* parent = nullptr);
    // Refuses the newcomers still waiting.
    ~WaitingWatch() override;

    // The accepted descriptor waits, unread, for its place, then goes to
    // enter; one that gets none, or whose peer leaves first, is closed.
    void offer(qintptr descriptor, Enter enter);

    // Closes an accepted descriptor that no socket has taken.
    static void closeDescriptor(qintptr descriptor);

private:
    bool open();
    // False when the kernel has no room for another (ENOMEM, ENOSPC).
    bool add(qintptr descriptor);
    // Before the descriptor goes to its place or is closed.
    void remove(qintptr descriptor);
    void drain();
    bool watching(int descriptor, quint32 added) const;
    void changed(int descriptor, quint32 added, quint32 events);

    Admission* m_admission;
    int m_epoll = -1;
    QSocketNotifier* m_notifier = nullptr;
    // Each descriptor watched, with the number it was added under: an event
    // drained for a descriptor since removed, whose number a newcomer may
    // have taken again, is dropped.
    QHash<int, quint32> m_watched;
    quint32 m_added = 0;
};
