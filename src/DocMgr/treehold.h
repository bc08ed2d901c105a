#pragma once

#include <QList>
#include <QMutexLocker>
#include <QSet>

#include <functional>

class QObject;

// Keeps a deletion off the documents that a request is still adding under,
// or copying from, while its work is on the way.
//
// A request checks a folder in the documents cache, then makes its new
// documents there and queues their rows; a deletion checks its documents
// on a worker, then takes them out of the cache and queues its own rows.
// Where the two run on different threads (a copy or an upload on a
// connection of the file channel, a deletion on the command channel), the
// deletion could take the folder between the request's check and its
// write, and the request's documents would be stored under a parent that
// is gone. So a request holds what it uses from its check until its write
// is queued, and a deletion decides inside a DeletionGate, which sees every
// hold: whichever comes first, the other finds out, and nothing is left
// outside the tree.
//
// A write into what a deletion takes refuses the deletion (its client may
// ask again). A read does not: a copy reading its source would otherwise
// refuse the owner's deletion for as long as readers keep copying. The
// deletion marks what it takes, so that no hold of any kind is granted on
// it any more, and waits for the reads under way as it marked (not for
// those begun since, which leave the marked documents out), then goes on.
// So a read begun first is made whole, and the wait ends with the reads
// begun before the deletion.
class TreeHold
{
public:
    enum Use {
        // A write into the document: a document or version made under it, a
        // move of it or into it, a link to it.
        Write,
        // A read of the document alone, as a copy of one of its versions
        // reads it.
        ReadDocument,
        // A read of the document and everything below it, as a whole copy
        // reads its source.
        ReadSubtree,
    };

    TreeHold() = default;
    ~TreeHold();

    // Holds id until release or destruction; false, and id not held, when
    // the documents cache has it no more or a deletion under way takes it.
    // The top of the tree (-1) is always there and needs no hold.
    bool hold(qint64 id, Use use = Write);
    void release();

    // Whether a deletion under way takes id without waiting for this
    // object's read, which then leaves id out as if it had gone already: it
    // marked id before the read was held. Without a read held, whether any
    // deletion under way takes id.
    bool leavesOut(qint64 id) const;

    // A deletion's decision and its removal from the caches, as one step
    // against every hold; the gate is held until it goes out of scope.
    class DeletionGate
    {
    public:
        DeletionGate();
        // Whether a write is under way into any of ids (a deletion's whole
        // footprint: each deleted document with everything below it).
        bool writesInto(const QSet<qint64>& ids) const;

    private:
        Q_DISABLE_COPY(DeletionGate)
        QMutexLocker m_lock;
    };

    // What one deletion has claimed. Released on destruction.
    class Deletion
    {
    public:
        enum Standing {
            // Marked, and nothing reads it: the deletion goes on now.
            Clear,
            // Marked; reads under way as it was marked go on, and the
            // deletion waits for them.
            ReadsUnderWay,
            // Nothing marked: another deletion under way takes some of it.
            // The deletion waits for that one to end, then checks again.
            AnotherDeletion,
        };

        Deletion() = default;
        ~Deletion();

        // Marks ids, within gate, once no write is under way into them.
        // When the answer is to wait, ended runs once, on context's thread
        // from its event loop, after the last of what it waits for has
        // ended; it never runs once the claim is released.
        Standing claim(const DeletionGate& gate, const QSet<qint64>& ids, QObject* context,
                       std::function<void()> ended);
        // Lets the marks go and forgets a wait; within gate.
        void release(const DeletionGate& gate);

    private:
        Q_DISABLE_COPY(Deletion)
        void releaseLocked();

        quint64 m_serial = 0;
        QSet<qint64> m_marked;
    };

private:
    Q_DISABLE_COPY(TreeHold)

    // The serials of this object's holds.
    QList<quint64> m_held;
};
