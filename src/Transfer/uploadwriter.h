#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class QFile;

// Writes the pieces of an upload into its file on a thread of its own, so
// that the connection's thread takes and unscrambles the next piece while
// one is written. The pieces go round a few buffers: the one being filled
// is never one still waiting or being written. Pieces are written in the
// order they were handed over. The file is used by the writing thread only
// between a hand() and the wait() after it: the owner touches it only once
// wait() has returned or the writer is gone.
class UploadWriter
{
public:
    static constexpr int kBuffers = 3;

    UploadWriter(QFile& file, qint64 pieceSize);
    // Drops the pieces not yet written, lets the write under way end and
    // joins the thread: nothing of it outlives the writer.
    ~UploadWriter();
    UploadWriter(const UploadWriter&) = delete;
    UploadWriter& operator=(const UploadWriter&) = delete;

    // The buffer to fill next, pieceSize bytes; waits while every buffer is
    // handed over and not yet written.
    char* piece();
    // Hands the buffer piece() gave, with its first size bytes, to be written.
    void hand(qint64 size);
    // Waits until every piece handed over is written; false when one of
    // them, since the last wait, could not be written (the pieces after a
    // failed one are not written).
    bool wait();
    // Whether a piece handed over could not be written, without waiting.
    bool failed();

private:
    void run();

    QFile& m_file;
    const qint64 m_pieceSize;
    std::unique_ptr<char[]> m_buffers[kBuffers];
    qint64 m_sizes[kBuffers] = {};
    int m_next = 0;    // the buffer written next
    int m_filled = 0;  // the buffer filled next
    int m_pending = 0; // handed over, not yet written (the one being written too)
    bool m_failed = false;
    bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_handed;
    std::condition_variable m_written;
    std::thread m_thread;
};
