#pragma once

#include <QThread>

// The dispatcher thread of a service process: it connects the process to the
// service manager and stays there, handing controls over, until the service
// has stopped.
class HandlerThread : public QThread
{
    Q_OBJECT

public:
    explicit HandlerThread(const QString& serviceName);

    // Whether the dispatcher ran; valid once the thread released the start.
    bool success() const;
    // The dispatcher failed because no service manager started this process.
    bool console() const;

protected:
    void run() override;

private:
    const QString m_serviceName;
    bool m_success = true;
    bool m_console = false;
};
