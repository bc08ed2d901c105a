#pragma once

#include "smtp/mail.h"

#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <functional>
#include <memory>

class SmtpSender;

// The one worker that delivers the server's letters. Producers on any thread
// hand copies of their letters to addMails and return at once; the thread
// sends them one at a time, each through a fresh SmtpSender filled from the
// mail settings as they are at that moment, so changed settings apply to the
// next letter.
//
// A letter gets at most kMaxAttempts tries. A failed one goes back to the
// end of the queue, behind whatever was queued meanwhile; the last failure is
// logged. A letter whose authentication mode cannot be done is given up at
// once. Letters live only in memory.
class MailThread : public QThread
{
    Q_OBJECT

public:
    using SenderFactory = std::function<std::unique_ptr<SmtpSender>()>;

    static const int kMaxAttempts = 3;

    // The server uses instance(); an object of its own is for tests.
    MailThread();
    // At exit nothing may be sent any more: what is still queued is dropped.
    ~MailThread() override;

    // The process-wide thread, started (again) whenever it is not running.
    // Every producer calls it right before it queues letters.
    static MailThread* instance();
    // Drains and ends the process-wide thread when anything started it.
    static void stopInstance();

    // Starts the worker unless it runs; what instance() does on every call.
    // A thread that is stopping is let finish first, then started anew, so
    // a letter queued right after is not left behind.
    void ensureRunning();
    // Appends copies of the letters, in order, and wakes the thread.
    void addMails(const QList<mail>& mails);
    // Returns once every queued letter has been sent or given up and the
    // thread has ended; past the setting mail_stop_drain_ms the letters still
    // queued are dropped, so a stop takes bounded time.
    void stopThread();

    // Tests hand in their own senders.
    void setSenderFactory(SenderFactory factory);

protected:
    void run() override;

private:
    // Waits for the next letter; false when the queue is empty and the
    // thread is to end.
    bool takeNext(mail* letter);
    void deliver(mail& letter);
    std::unique_ptr<SmtpSender> createSender();
    static void removeAttachments(const mail& letter);

    QMutex m_mutex;
    QWaitCondition m_wakeUp;
    QList<mail> m_queue;
    bool m_keepRunning = false;
    SenderFactory m_senderFactory;
};
