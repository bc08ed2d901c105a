#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// An answer's text kept on disk while it is built and sent, so that what
// one answer holds in memory does not grow with what it lists. The file has
// no name (O_TMPFILE): it goes with its descriptor, and a crash leaves
// nothing on disk. Where the file system refuses unnamed files, a named one
// is unlinked as soon as it is made; the folder is one the next start
// empties, which removes one a crash left between the two. What has been
// sent is given back to the disk as the answer goes (a hole punched where
// it was), so an answer holds no more disk than it has still to send. One
// thread uses a spool; it costs one descriptor while open.
class AnswerSpool
{
public:
    enum class Naming {
        Unnamed,
        // Made under a name and unlinked at once.
        Unlinked,
    };

    AnswerSpool() = default;
    ~AnswerSpool();
    AnswerSpool(const AnswerSpool&) = delete;
    AnswerSpool& operator=(const AnswerSpool&) = delete;

    // In folder, made when missing. Unnamed falls back to Unlinked where the
    // file system refuses it. False with the system's reason in *failure.
    bool open(const QString& folder, QString* failure, Naming naming = Naming::Unnamed);
    bool isOpen() const { return m_fd >= 0; }

    // False with the reason in *failure; what was appended before stays.
    bool append(const QByteArray& bytes, QString* failure);
    qint64 size() const { return m_size; }
    // At most max bytes from offset; fewer only at the end. False with the
    // reason in *failure.
    bool read(qint64 offset, qint64 max, QByteArray* bytes, QString* failure) const;
    // The bytes before upTo, read and sent, are not read again: their disk
    // is given back. The bytes given back this time; 0 where the file
    // system cannot (they then go with the file).
    qint64 release(qint64 upTo);

private:
    int m_fd = -1;
    qint64 m_size = 0;
    qint64 m_released = 0;
    bool m_releases = true;
};
