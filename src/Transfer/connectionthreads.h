#pragma once

#include <QHash>
#include <QObject>
#include <QtGlobal>

class QThread;

// The worker threads of one server's connections (a thread per connection):
// how many may run at once, the deletion of each once it has finished, and
// the end of all of them when the server stops. Lives in the main thread.
class ConnectionThreads : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionThreads(int maxThreads, QObject* parent = nullptr);
    // Ends every thread still running.
    ~ConnectionThreads() override;

    void setMaxThreads(int maxThreads);
    bool isFull() const;
    int count() const { return m_threads.size(); }

    // Takes the thread (it must have no parent) and starts it with the
    // inherited priority; it is deleted once it has finished.
    void start(QThread* thread);
    // Asks every thread to end (interruption requested, event loop quit),
    // waits for each and deletes it.
    void endAll();

    // Closes a connection that would be one too many, with a log line.
    static void refuse(qintptr socketDescriptor, const char* serverName);

private:
    void threadFinished(quint64 serial);

    QHash<quint64, QThread*> m_threads;
    quint64 m_nextSerial = 0;
    int m_maxThreads;
};
