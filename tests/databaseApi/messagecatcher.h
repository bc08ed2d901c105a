/*
 * Gathers Qt log messages by replacing the global message handler for the object's lifetime and
 * storing the texts under a mutex.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Collects every Qt log message written while it lives, from any thread.
class MessageCatcher
{
public:
    MessageCatcher()
    {
        // Set before the handler is installed, so that the first message already finds its
        // catcher.
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageCatcher::handle);
    }
    ~MessageCatcher()
    {
        // The earlier handler returns first; only then is the pointer cleared.
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }

    QStringList messages() const
    {
        QMutexLocker locker(&m_mutex);
        return m_messages;
    }

    int count(const QString& part) const
    {
        // Counts messages that contain part, not occurrences: a message holding it twice counts
        // once.
        return messages().filter(part).size();
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (MessageCatcher* catcher = s_current) {
            QMutexLocker locker(&catcher->m_mutex);
            catcher->m_messages.append(message);
        }
    }

    inline static MessageCatcher* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_messages;
};
