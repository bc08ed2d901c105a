#pragma once

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

// Runs the event loop until done() holds or the time is up, waking on every
// event of the socket, so a test client talks to a server in the same thread
// as well as to another process. False when the time ran out.
template <typename Done>
bool waitOnSocket(QAbstractSocket& socket, Done done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QIODevice::readyRead, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QIODevice::bytesWritten, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QAbstractSocket::stateChanged, &loop, &QEventLoop::quit);
        timer.start(int(qMin<qint64>(deadline.remainingTime(), 50)));
        loop.exec();
    }
    return true;
}
