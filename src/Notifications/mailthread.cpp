#include "Notifications/mailthread.h"

#include "logging.h"
#include "serversettings.h"
#include "smtp/smtpsender.h"

#include <QDeadlineTimer>
#include <QFile>

#include <atomic>

MailThread::MailThread() = default;

MailThread::~MailThread()
{
    if (!isRunning())
        return;
    // Destroying a running QThread aborts the process, and at exit the
    // settings and the log may already be gone: the letter on the wire is
    // finished, the rest dropped.
    QList<mail> left;
    {
        QMutexLocker locker(&m_mutex);
        left.swap(m_queue);
        m_keepRunning = false;
    }
    if (!left.isEmpty())
        LOG_ERR << "mail thread still running at exit;" << left.size() << "queued letters dropped";
    m_wakeUp.wakeAll();
    wait();
}

namespace {
std::atomic<bool> g_instanceUsed{false};
} // namespace

MailThread* MailThread::instance()
{
    static MailThread thread;
    g_instanceUsed = true;
    thread.ensureRunning();
    return &thread;
}

void MailThread::stopInstance()
{
    if (g_instanceUsed)
        instance()->stopThread();
}

void MailThread::ensureRunning()
{
    QMutexLocker locker(&m_mutex);
    if (isRunning() && m_keepRunning)
        return;
    locker.unlock();
    wait();
    locker.relock();
    // Another producer may have started it while this one waited.
    if (isRunning())
        return;
    m_keepRunning = true;
    LOG_DBG << "start mail thread";
    start(QThread::InheritPriority);
}

void MailThread::addMails(const QList<mail>& mails)
{
    {
        QMutexLocker locker(&m_mutex);
        m_queue.append(mails);
    }
    m_wakeUp.wakeOne();
}

void MailThread::stopThread()
{
    LOG_DBG << "stop mail thread";
    {
        QMutexLocker locker(&m_mutex);
        m_keepRunning = false;
    }
    m_wakeUp.wakeAll();
    if (wait(QDeadlineTimer(ServerSettings::getMailStopDrainMs())))
        return;
    // The server keeps failing or is slow: what is still queued is given up
    // so the stop ends; the letter on the wire finishes within its time-outs.
    QList<mail> left;
    {
        QMutexLocker locker(&m_mutex);
        left.swap(m_queue);
    }
    if (!left.isEmpty())
        LOG_ERR << "mail thread stopped;" << left.size() << "queued letters dropped";
    for (const mail& letter : qAsConst(left))
        removeAttachments(letter);
    wait();
}

void MailThread::setSenderFactory(SenderFactory factory)
{
    QMutexLocker locker(&m_mutex);
    m_senderFactory = std::move(factory);
}

void MailThread::run()
{
    mail letter;
    while (takeNext(&letter)) {
        if (!letter.isEmpty())
            deliver(letter);
    }
}

bool MailThread::takeNext(mail* letter)
{
    QMutexLocker locker(&m_mutex);
    letter->clear();
    while (m_queue.isEmpty()) {
        if (!m_keepRunning)
            return false;
        m_wakeUp.wait(&m_mutex);
    }
    *letter = m_queue.takeFirst();
    return true;
}

std::unique_ptr<SmtpSender> MailThread::createSender()
{
    SenderFactory factory;
    {
        QMutexLocker locker(&m_mutex);
        factory = m_senderFactory;
    }
    return factory ? factory() : std::make_unique<SmtpSender>();
}

void MailThread::deliver(mail& letter)
{
    const std::unique_ptr<SmtpSender> sender = createSender();
    sender->host = ServerSettings::getHost();
    sender->port = ServerSettings::getPort();
    sender->login = ServerSettings::getLogin();
    sender->password = ServerSettings::getPass();
    sender->authMode = ServerSettings::getSmtpAuthMode();
    sender->secureMode = ServerSettings::getSmtpSecureMode();
    sender->senderAddress = ServerSettings::getAddress();
    sender->send(letter, true);
    const int status = sender->status;
    // A letter sent is done with as well: the producer's files go then too.
    if (status == SmtpSender::StatusSent) {
        removeAttachments(letter);
        return;
    }

    ++letter.attempts;
    const QString recipients = letter.recipients.join(QLatin1Char(','));
    if (letter.attempts < kMaxAttempts && status == SmtpSender::StatusAuthModeNotSupported) {
        // No later try can do better. The producer's files go as for any
        // letter given up.
        removeAttachments(letter);
        return;
    }
    LOG_DBG << "mail to" << recipients << "failed, attempt" << letter.attempts << "status" << status
            << sender->lastResponse;
    if (letter.attempts >= kMaxAttempts) {
        LOG_ERR << QStringLiteral("Письмо на адрес(а) %1 не отправлено").arg(recipients);
        removeAttachments(letter);
        return;
    }
    QMutexLocker locker(&m_mutex);
    m_queue.append(letter);
}

void MailThread::removeAttachments(const mail& letter)
{
    if (!letter.deleteAttachments)
        return;
    for (const QString& path : letter.attachments) {
        if (!QFile::remove(path) && QFile::exists(path))
            LOG_ERR << FS_ERR << "cannot remove" << path;
    }
}
