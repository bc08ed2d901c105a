#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the error lines (warning level) written while it lives, from any
// thread, so a test can count them and look for their texts.
class LogCapture
{
public:
    LogCapture()
    {
        QMutexLocker locker(&mutex());
        lines().clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }

    static QStringList errors()
    {
        QMutexLocker locker(&mutex());
        return lines();
    }
    static int count(const QString& text)
    {
        int n = 0;
        for (const QString& line : errors())
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    static void clear()
    {
        QMutexLocker locker(&mutex());
        lines().clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type != QtWarningMsg)
            return;
        QMutexLocker locker(&mutex());
        lines().append(message);
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }

    QtMessageHandler m_previous = nullptr;
};
