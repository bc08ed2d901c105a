#pragma once

#include <QThread>

#include <functional>
#include <memory>

// One channel's listener on a thread of its own: its accepts, its waiting
// newcomers and its admission run there, so that a flood on one channel
// takes no turn from the others' accepts, each channel having a thread's
// worth of them. The channel is made, set, asked and deleted on that thread;
// the caller waits for each such call, which runs between two of the
// channel's events.
class ChannelThread
{
public:
    // name is the thread's, as the system shows it.
    explicit ChannelThread(const QString& name);
    // Deletes the channel on its thread, then ends the thread.
    ~ChannelThread();

    ChannelThread(const ChannelThread&) = delete;
    ChannelThread& operator=(const ChannelThread&) = delete;

    // Runs call on the channel's thread and returns once it has run. The
    // channel's thread never waits for the caller's, so this cannot lock.
    void run(const std::function<void()>& call);

protected:
    // The channel, made on the thread; deleted there with this object.
    void adopt(QObject* channel);

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context;
    QObject* m_channel = nullptr;
};

// A channel of type Server on a thread of its own.
template <class Server>
class ChannelOnThread : public ChannelThread
{
public:
    explicit ChannelOnThread(const QString& name)
        : ChannelThread(name)
    {
        run([this] {
            m_server = new Server;
            adopt(m_server);
        });
    }

    // Runs call with the channel, on its thread, and returns once it has run.
    void use(const std::function<void(Server&)>& call)
    {
        run([this, &call] { call(*m_server); });
    }

    // For connections to its signals only: it is used on its own thread.
    const Server* server() const { return m_server; }

private:
    Server* m_server = nullptr;
};
