#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the Qt log messages written while it lives, from any thread, so a
// test can check the lines a call writes. Error lines come at warning level
// ("E [" header), traces at debug level; errors() also holds Qt's own warnings,
// so "no errors" means nothing went wrong at all.
//
// A test that needs the effects of the server's own handler too (error lines
// reaching the journal) names it as forwardTo. Captures nest: the inner one
// takes the messages until it ends, then the outer one again.
class LogCapture
{
public:
    struct Message
    {
        QtMsgType type;
        QString text;
    };

    explicit LogCapture(QtMessageHandler forwardTo = nullptr)
        : m_forwardTo(forwardTo)
    {
        QMutexLocker locker(&mutex());
        m_outer = current();
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        QMutexLocker locker(&mutex());
        current() = m_outer;
    }

    // Every message, any level, in the order written.
    QList<Message> messages() const
    {
        QMutexLocker locker(&mutex());
        return m_messages;
    }
    QStringList lines() const { return texts(false); }
    // The warning-level messages.
    QStringList errors() const { return texts(true); }

    QStringList matching(const QString& part) const { return lines().filter(part); }
    int count(const QString& part) const { return matching(part).size(); }
    int errorCount(const QString& part) const { return errors().filter(part).size(); }

    void clear()
    {
        QMutexLocker locker(&mutex());
        m_messages.clear();
    }

private:
    Q_DISABLE_COPY(LogCapture)

    QStringList texts(bool warningsOnly) const
    {
        QStringList result;
        const QList<Message> all = messages();
        for (const Message& message : all) {
            if (!warningsOnly || message.type == QtWarningMsg)
                result.append(message.text);
        }
        return result;
    }

    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        QtMessageHandler forwardTo = nullptr;
        {
            QMutexLocker locker(&mutex());
            if (LogCapture* capture = current()) {
                capture->m_messages.append(Message{type, text});
                forwardTo = capture->m_forwardTo;
            }
        }
        // Outside the lock: the forwarded handler may log again or wait for
        // another thread that logs.
        if (forwardTo)
            forwardTo(type, context, text);
    }

    // One lock for the current capture and its messages, so a message from
    // another thread never lands in a capture that is ending.
    static QMutex& mutex()
    {
        static QMutex lock;
        return lock;
    }
    static LogCapture*& current()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }

    QtMessageHandler m_forwardTo = nullptr;
    QtMessageHandler m_previous = nullptr;
    LogCapture* m_outer = nullptr;
    QList<Message> m_messages;
};
