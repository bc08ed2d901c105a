#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <functional>

// What the benchmarks share: their quiet log, their rate and the plain
// baseline most of them are measured against.
namespace Bench {

// The schema's upgrade traces would bury the figures; errors still show.
inline void quietDebug(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

// The fastest of repeat runs of run (given the run's index), in its own
// unit; -1 as soon as one fails.
inline qint64 best(int repeat, const std::function<qint64(int run)>& run)
{
    qint64 fastest = -1;
    for (int i = 0; i < repeat; ++i) {
        const qint64 ns = run(i);
        if (ns < 0)
            return -1;
        fastest = fastest < 0 ? ns : std::min(fastest, ns);
    }
    return fastest;
}

inline double perSecond(int rows, qint64 nanoseconds)
{
    return nanoseconds > 0 ? rows * 1e9 / double(nanoseconds) : 0.0;
}

// Runs the prepared or plain query forward only and fetches every column of
// every row, counting the rows; the nanoseconds it took, -1 when it failed.
inline qint64 timedSelect(QSqlQuery& query, int* rows, const QString& sql = QString())
{
    QElapsedTimer timer;
    timer.start();
    if (!(sql.isEmpty() ? query.exec() : query.exec(sql)))
        return -1;
    const int columns = query.record().count();
    *rows = 0;
    while (query.next()) {
        for (int i = 0; i < columns; ++i)
            query.value(i);
        ++*rows;
    }
    return timer.nsecsElapsed();
}

// A field of /proc/<process>/status in KiB ("VmRSS", "VmHWM"); process is
// a pid or "self"; -1 when absent.
inline qint64 statusKib(const QString& process, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace Bench
