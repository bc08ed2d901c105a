#pragma once

#include "workscheduler.h"

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QPair>

#include <deque>
#include <functional>

// The warehouse's requests, handed to the workers one at a time. Each holds
// the warehouse lock while it runs (WarehouseConnection), and an import at
// its bound holds it for seconds: a request waiting behind it on a worker
// would hold a turn of the WorkScheduler that other users' listings and
// reports need. So a waiting one holds none; it is handed on when the one
// before it has ended.
//
// Users take the warehouse in turns, as they take the workers: a user who
// keeps many requests coming would otherwise hold every other user behind
// all of them. When a request ends, the next one is the first waiting of
// the next user in the round, and the user whose request ended joins the
// round's end if more of theirs wait. So another user's request waits for
// at most the one request of each user already running or ahead of it in
// the round, and each user's own requests run in the order they came.
class WarehouseQueue
{
public:
    // Whose turn a request waits for: its session user, or, for a request
    // whose user is unknown, the address it came from
    // (PeerAddress::counted).
    using Owner = QPair<qint64, QHostAddress>;
    static Owner ownerOf(qint64 user, const QHostAddress& peer);

    explicit WarehouseQueue(WorkScheduler& scheduler);

    // The one the warehouse requests share, on the shared scheduler; left to
    // the process's end, like that. Once the scheduler stops, the requests
    // waiting here are refused as their turns come, unbegun, so a stop
    // waits for the one running only.
    static WarehouseQueue* instance();

    // WorkScheduler::start's form, with the address the request came from:
    // the work runs in user's turn of the scheduler; done comes as the
    // scheduler gives it, for work dropped unbegun too.
    void start(qint64 user, const QHostAddress& peer, WorkScheduler::Gone gone, std::function<void()> work,
               WorkScheduler::Done done);

private:
    struct Waiting
    {
        qint64 user = 0;
        WorkScheduler::Gone gone;
        std::function<void()> work;
        WorkScheduler::Done done;
    };

    void handOn(Waiting request);
    void ended();

    WorkScheduler& m_scheduler;
    QMutex m_mutex;
    bool m_busy = false;
    // Whose request runs while m_busy.
    Owner m_running;
    // Each owner's waiting requests; the owners with requests waiting in
    // the order their turns come, the running one never among them.
    QHash<Owner, std::deque<Waiting>> m_waiting;
    std::deque<Owner> m_owners;
};
