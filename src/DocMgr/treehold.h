#pragma once

#include <QList>
#include <QMutexLocker>
#include <QPair>
#include <QSet>

// Keeps a deletion off the documents that a request is still adding under,
// or copying from, while its write is on the way.
//
// A request checks a folder in the documents cache, then makes its new
// documents there and queues their rows; a deletion checks its documents
// on a worker, then takes them out of the cache and queues its own rows.
// Where the two run on different threads (a copy or an upload on a
// connection of the file channel, a deletion on the command channel), the
// deletion could take the folder between the request's check and its
// write, and the request's documents would be stored under a parent that
// is gone. So a request holds the folder from its check until its write is
// queued, and a deletion decides and takes its documents out of the cache
// inside a DeletionGate, which sees every hold: whichever comes first, the
// other finds out, and nothing is left outside the tree.
class TreeHold
{
public:
    enum Reach {
        // The document itself, and so the way above it, which a deletion
        // takes only with everything below.
        Document,
        // The document and everything below it, as a copy reads it.
        Subtree,
    };

    TreeHold() = default;
    ~TreeHold();

    // Holds id until release or destruction; false, and id not held, when
    // the documents cache has it no more (deleted, or being deleted). The
    // top of the tree (-1) is always there and needs no hold.
    bool hold(qint64 id, Reach reach = Document);
    void release();

    // A deletion's decision and its removal from the caches, as one step
    // against every hold; the gate is held until it goes out of scope.
    class DeletionGate
    {
    public:
        DeletionGate();
        // Whether any of ids (a deletion's whole footprint: each deleted
        // document with everything below it) is held, or lies below a held
        // sub-tree.
        bool touchesHeld(const QSet<qint64>& ids) const;

    private:
        Q_DISABLE_COPY(DeletionGate)
        QMutexLocker m_lock;
    };

private:
    Q_DISABLE_COPY(TreeHold)

    QList<QPair<qint64, Reach>> m_held;
};
