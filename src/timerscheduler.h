#pragma once

#include <QDateTime>
#include <QTime>
#include <QTimer>

#include <functional>

// A single-shot timer that fires once a day at a set time of day and re-arms
// itself for the next day. Emits signalTimeout(), never QTimer::timeout().
class TimerScheduler : public QTimer
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit TimerScheduler(QObject* parent = nullptr);

    // Takes effect at once when armed; otherwise arming is the owner's call.
    void setTime(QTime time);
    QTime time() const { return m_time; }
    // Arms the timer for the next occurrence of the time of day.
    void scheduleNext();
    // The local date and time the timer plans with (tests inject their own).
    void setClock(Clock clock);

signals:
    void signalTimeout();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QTime m_time;
    bool m_justFired = false;
    Clock m_clock;
};
