/*
 * Starts a thread holding a context object and turns every call into a blocking queued event for
 * that object, the channel's deletion included, before the thread is ended.
 */
#include "channelthread.h"

ChannelThread::ChannelThread(const QString& name)
    : m_context(std::make_unique<QObject>())
{
    m_thread.setObjectName(name);
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

ChannelThread::~ChannelThread()
{
    run([this] {
        delete m_channel;
        m_channel = nullptr;
    });
    m_thread.quit();
    m_thread.wait();
}

void ChannelThread::run(const std::function<void()>& call)
{
    QMetaObject::invokeMethod(m_context.get(), call, Qt::BlockingQueuedConnection);
}

void ChannelThread::adopt(QObject* channel)
{
    m_channel = channel;
}
