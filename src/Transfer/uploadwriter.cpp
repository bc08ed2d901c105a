/*
 * Passes pieces from the owner's thread to one writing thread through a ring of buffers. The owner
 * repeats piece(), fill and hand(), then calls wait() to learn the outcome. One mutex guards the
 * indexes, the pending count and the flags, while the disk write runs outside it.
 */
#include "Transfer/uploadwriter.h"

#include <QFile>

UploadWriter::UploadWriter(QFile& file, qint64 pieceSize)
    : m_file(file)
    , m_pieceSize(pieceSize)
{
    for (auto& buffer : m_buffers)
        buffer.reset(new char[size_t(pieceSize)]);
    // Started last, since run() uses the buffers at once.
    m_thread = std::thread(&UploadWriter::run, this);
}

UploadWriter::~UploadWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_handed.notify_one();
    m_thread.join();
}

char* UploadWriter::piece()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_written.wait(lock, [this] { return m_pending < kBuffers; });
    return m_buffers[m_filled].get();
}

void UploadWriter::hand(qint64 size)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sizes[m_filled] = size;
        // Goes 0, 1, 2, 0 with three buffers.
        m_filled = (m_filled + 1) % kBuffers;
        ++m_pending;
    }
    m_handed.notify_one();
}

bool UploadWriter::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_written.wait(lock, [this] { return m_pending == 0; });
    const bool written = !m_failed;
    // Cleared so that pieces handed over later are written again.
    m_failed = false;
    return written;
}

bool UploadWriter::failed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

void UploadWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_handed.wait(lock, [this] { return m_stop || m_pending > 0; });
        // Checked before the pending count matters, which is how waiting pieces are dropped.
        if (m_stop)
            return;
        const char* data = m_buffers[m_next].get();
        const qint64 size = m_sizes[m_next];
        const bool skip = m_failed;
        // The buffer stays untouched meanwhile, as m_pending still counts it.
        lock.unlock();
        const bool written = skip || m_file.write(data, size) == size;
        lock.lock();
        if (!written)
            m_failed = true;
        m_next = (m_next + 1) % kBuffers;
        --m_pending;
        m_written.notify_one();
    }
}
