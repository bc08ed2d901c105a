/*
 * Reads and writes the pid file and the state file of one service as short lines of numbers, and
 * checks recorded pids against /proc. The write methods record the calling process; any process
 * may read. A pid counts as alive only together with its start time, which livePid() checks.
 * readStatus() builds on that, while recordedStatus() takes the state file as it stands.
 */
#include "servicerunfiles.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <unistd.h>

namespace {

// The content goes to a temporary file that replaces the old one on commit, so a reader polling
// the path sees no half-written line. A failed write makes commit() return false, which is why
// write() is not checked.
bool writeSmallFile(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    return file.commit();
}

QList<qint64> readNumbers(const QString& path)
{
    QList<qint64> numbers;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return numbers;
    // Reading stops at the first word that is no number: "12 34 x 5" gives 12 and 34. A missing or
    // empty file gives an empty list, so callers check the count.
    const QList<QByteArray> words = file.read(256).simplified().split(' ');
    for (const QByteArray& word : words) {
        bool ok = false;
        const qint64 value = word.toLongLong(&ok);
        if (!ok)
            break;
        numbers << value;
    }
    return numbers;
}

} // namespace

ServiceRunFiles::ServiceRunFiles(const QString& name)
    : m_name(name)
{
}

bool ServiceRunFiles::makeDirectory() const
{
    const QString dir = ServiceManager::runDirectory();
    if (!QDir().mkpath(dir))
        return false;
    // Applied to an existing folder as well, since mkpath() also succeeds for that.
    return QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner);
}

bool ServiceRunFiles::writeOwnPid() const
{
    const qint64 pid = ::getpid();
    const QByteArray text = QByteArray::number(pid) + ' '
                            + QByteArray::number(processStartTicks(pid)) + '\n';
    return writeSmallFile(ServiceManager::pidFilePath(m_name), text);
}

void ServiceRunFiles::removeOwnPid() const
{
    qint64 pid = 0;
    qint64 ticks = 0;
    // Another instance may have written its own pid since; its file must stay.
    if (readPid(&pid, &ticks) && pid == ::getpid())
        QFile::remove(ServiceManager::pidFilePath(m_name));
}

qint64 ServiceRunFiles::livePid() const
{
    qint64 pid = 0;
    qint64 ticks = 0;
    // A recorded start time below 0 has to be ruled out first: processStartTicks() gives -1 for a
    // dead process, and the two would match.
    if (!readPid(&pid, &ticks) || ticks < 0 || processStartTicks(pid) != ticks)
        return 0;
    return pid;
}

bool ServiceRunFiles::writeStatus(const ServiceManager::ServiceStatus& status) const
{
    // The order is shared with the readers: in "4 1 0 812" the state is Running, stop is accepted,
    // the exit code is 0 and process 812 wrote it.
    const QByteArray text = QByteArray::number(status.currentState) + ' '
                            + QByteArray::number(status.controlsAccepted) + ' '
                            + QByteArray::number(status.exitCode) + ' '
                            + QByteArray::number(::getpid()) + '\n';
    return writeSmallFile(ServiceManager::stateFilePath(m_name), text);
}

qint64 ServiceRunFiles::statusWriterPid() const
{
    const QList<qint64> numbers = readNumbers(ServiceManager::stateFilePath(m_name));
    return numbers.size() >= 4 ? numbers.at(3) : 0;
}

ServiceManager::ServiceStatus ServiceRunFiles::readStatus() const
{
    if (livePid() == 0)
        return ServiceManager::ServiceStatus();
    return recordedStatus();
}

ServiceManager::ServiceStatus ServiceRunFiles::recordedStatus() const
{
    ServiceManager::ServiceStatus status;
    const QList<qint64> numbers = readNumbers(ServiceManager::stateFilePath(m_name));
    // With fewer than three numbers none is used, and the default, Stopped, is returned.
    if (numbers.size() >= 3) {
        status.currentState = int(numbers.at(0));
        status.controlsAccepted = int(numbers.at(1));
        status.exitCode = int(numbers.at(2));
    }
    return status;
}

qint64 ServiceRunFiles::processStartTicks(qint64 pid)
{
    if (pid <= 0)
        return -1;
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The command name in parentheses may hold blanks; the fields after it
    // start with the state (field 3); the start time is field 22.
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    // The list starts with field 3, so field n has index n - 3 and the start time has index 19.
    // Cutting at the last ")" also copes with a name that contains one.
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    const int stateIndex = 0;
    const int startTimeIndex = 22 - 3;
    // A zombie keeps its /proc entry until its parent collects it, though its program has ended.
    if (fields.size() <= startTimeIndex || fields.at(stateIndex) == "Z"
        || fields.at(stateIndex) == "X")
        return -1;
    bool ok = false;
    const qint64 ticks = fields.at(startTimeIndex).toLongLong(&ok);
    return ok ? ticks : -1;
}

bool ServiceRunFiles::readPid(qint64* pid, qint64* startTicks) const
{
    const QList<qint64> numbers = readNumbers(ServiceManager::pidFilePath(m_name));
    if (numbers.size() < 2)
        return false;
    *pid = numbers.at(0);
    *startTicks = numbers.at(1);
    return true;
}
