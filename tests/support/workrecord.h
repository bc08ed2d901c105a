#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

// What works on other threads did, in the order they did it.
class WorkRecord
{
public:
    void add(const QString& what)
    {
        QMutexLocker locker(&m_mutex);
        m_seen << what;
    }
    QStringList seen() const
    {
        QMutexLocker locker(&m_mutex);
        return m_seen;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_seen;
};
