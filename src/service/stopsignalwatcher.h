#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into the signal signalStop(), delivered in the
// event loop of the thread that created the watcher, and SIGHUP too: a
// closed terminal ends a server run in it as orderly as a Ctrl-C, where the
// hang-up would end it in the middle of its work. A SIGHUP the process was
// started ignoring (nohup) stays ignored. While a watcher exists these
// signals no longer end the process by themselves; the previous handlers
// come back when it is destroyed. One watcher at a time.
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
