#pragma once

#include <QStringList>
#include <QThread>

// The dispatcher thread of a service process: it connects the process to the
// service manager and stays there, handing controls over, until the service
// has stopped.
class HandlerThread : public QThread
{
    Q_OBJECT

public:
    explicit HandlerThread(const QString& serviceName);
    // A service run in the foreground: it registers with the manager as a
    // started one does, and its entry gets foregroundArgs.
    HandlerThread(const QString& serviceName, const QStringList& foregroundArgs);

    // Whether the dispatcher ran; valid once the thread released the start.
    bool success() const;
    // The dispatcher failed because no service manager started this process.
    bool console() const;
    // Why the dispatcher failed; the manager's error is per thread.
    QString errorText() const;

protected:
    void run() override;

private:
    const QString m_serviceName;
    const bool m_foreground = false;
    const QStringList m_foregroundArgs;
    bool m_success = true;
    bool m_console = false;
    QString m_errorText;
};
