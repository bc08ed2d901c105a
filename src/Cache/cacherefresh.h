#pragma once

#include <QList>

#include <functional>

// What a failed write leaves wrong in the caches: the entries to read again
// from the database. The document manager names them for each write it
// queues; the handler runs when the write failed (see QueuedWrite).
//
// apply() takes the caches' locks one after the other, never nested, so it
// must not run on a thread that holds one of them.
struct CacheRefresh
{
    // Records with their permissions, subscriptions, link source and
    // attribute values; one no longer stored leaves the caches.
    QList<qint64> documents;
    // Conclusions with their approvals.
    QList<qint64> conclusions;
    // Cumulative statements: their rows, read before the documents so that
    // a statement's record takes the rows' state.
    QList<qint64> statements;
    // The lazily loaded parts, read again on their next use.
    QList<qint64> histories;
    QList<qint64> versions;
    QList<qint64> acts;

    bool isEmpty() const;
    void apply() const;
    // apply() as a failure handler; an empty handler when there is nothing
    // to refresh.
    std::function<void()> handler() const;
};
