/*
 * Swaps in its own Qt message handler for the life of one object and keeps the text of each
 * message in a list. Qt takes a plain function as handler, so the live object is reached through a
 * static pointer, and only one capture may be alive at a time. A mutex guards the list, since
 * messages can come from other threads. Captured messages are not passed on to the previous
 * handler.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Collects the messages written while it lives, so a test can check the
// error lines a call writes.
class LogCapture
{
public:
    LogCapture()
    {
        instance() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        // Restored before the pointer is cleared; in the other order a message arriving in between
        // would be lost.
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }

    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }
    QStringList errors() const { return matching(QStringLiteral("E [")); }
    QStringList matching(const QString& part) const
    {
        QStringList found;
        // Works on a copy: lines() takes the mutex itself, and a plain QMutex must not be locked
        // twice by one thread.
        const QStringList all = lines();
        for (const QString& line : all) {
            if (line.contains(part))
                found.append(line);
        }
        return found;
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_lines.clear();
    }

private:
    static LogCapture*& instance()
    {
        static LogCapture* current = nullptr;
        return current;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (LogCapture* self = instance()) {
            QMutexLocker locker(&self->m_mutex);
            self->m_lines.append(message);
        }
    }

    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};
