#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A file that is a named pipe: whoever opens it to read is held in that
// open until the test lets it go, and then reads it as empty. It stands
// where a file is read part way through some work (a version file of a
// copy), so that a test meets the work at that point.
class PipeGate
{
public:
    // Makes the pipe at path, in place of any file there.
    static bool make(const QString& path)
    {
        QFile::remove(path);
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    }

    // Lets the reader held in its open go on; false while none is there.
    static bool release(const QString& path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }
};
