#pragma once

#include "smtp/mail.h"
#include "timerscheduler.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QTimer>

#include <functional>

class DocInfo;
struct NewsItem;
class UserInfo;

// The service's two mail jobs on the main thread: the news digest, every
// subscriber one letter per new news item of a watched document, and the
// daily letters about check deadlines (with the winners' letter). Both only
// build letters and hand them to the mail thread.
class MailScheduler : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    static MailScheduler* instance();
    ~MailScheduler() override;

    // (Re)arms the timers from the mail settings as they are now; without
    // complete settings both stay stopped and the mail thread ends.
    bool init();
    // Stops both timers, then lets the mail thread send what is queued and
    // end (within the setting mail_stop_drain_ms).
    void stop();

    // Whether a change-types mask admits a news action: 0x7fff all, 0 none,
    // otherwise the action's bit; actions without a bit always pass.
    Q_INVOKABLE static bool checkAllowSubscribeChanges(int changesTypesMask, int actionType);

    // The local time the daily run's today comes from and the daily timer
    // plans with (tests inject their own).
    void setClock(Clock clock);
    bool isDigestArmed() const { return m_digestTimer.isActive(); }
    bool isDailyArmed() const { return m_dailyTimer.isActive(); }
    int digestInterval() const { return m_digestTimer.interval(); }

public slots:
    // One run of the news digest.
    void sendMail();
    // One run of the daily check letters.
    void sendNotifyMail();

private:
    using Delivery = QPair<qint64, qint64>; // (user, news_id)

    MailScheduler();
    Q_DISABLE_COPY(MailScheduler)

    QDateTime now() const;
    bool isAddressee(const UserInfo& user) const;
    bool passesItem(const NewsItem& item, const UserInfo& user, QPair<int, int> masks) const;
    void checkLetters(const DocInfo& document, int receiver, const QDate& deadline, int remindDays, const QDate& today,
                      unsigned int blockingMode, QList<mail>& letters) const;

    QTimer m_digestTimer;
    TimerScheduler m_dailyTimer;
    Clock m_clock;
    // The journal number of the last item the digest has read.
    qint64 m_lastNewsId = 0;
};
