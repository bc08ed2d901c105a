#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into the signal signalStop(), delivered in the
// event loop of the thread that created the watcher. While a watcher exists
// the two signals no longer end the process by themselves; the previous
// handlers come back when it is destroyed. One watcher at a time.
class StopSignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit StopSignalWatcher(QObject* parent = nullptr);
    ~StopSignalWatcher() override;

    bool isActive() const;

signals:
    void signalStop();

private slots:
    void slotActivated();

private:
    QSocketNotifier* m_notifier = nullptr;
};
