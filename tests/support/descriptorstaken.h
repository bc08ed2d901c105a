#pragma once

#include <QDir>
#include <QString>
#include <QtGlobal>

#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// The process's soft open-files limit lowered to a little above the
// descriptors it holds, and every descriptor number below it taken: the
// process can make no descriptor more, whatever it closes above that floor.
// raise() gives the limit back while the floor stays taken, so what is made
// meanwhile lies above it, and lower() brings it down again, as another
// process lowering the limit below what is open would. All is given back at
// the end.
class DescriptorsTaken
{
public:
    explicit DescriptorsTaken(int aboveHeld = 64)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = 0;
        const QDir open(QStringLiteral("/proc/self/fd"));
        for (const QString& name : open.entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
            highest = qMax(highest, name.toInt());
        m_floor = rlim_t(highest + 1 + aboveHeld);
        lower();
        // Not eventfd: the program's own would take the wake-ups kept in
        // reserve as well.
        for (int descriptor; (descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_taken.push_back(descriptor);
    }
    ~DescriptorsTaken()
    {
        for (const int descriptor : m_taken)
            ::close(descriptor);
        raise();
    }
    Q_DISABLE_COPY(DescriptorsTaken)

    void lower()
    {
        rlimit lowered = m_saved;
        lowered.rlim_cur = m_floor;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    void raise() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
    rlim_t m_floor = 0;
    std::vector<int> m_taken;
};
