// A small service for the black-box tests of the service framework. Each call
// the framework makes is written as one line to "events.txt" in the program
// directory (ZIM_HOME). Environment switches shape it:
//   ZIM_TEST_SERVICE_FLAGS       service flags (default 1: can be suspended)
//   ZIM_TEST_SERVICE_FAIL_START  1: start asks the manager to stop the service
//   ZIM_TEST_SERVICE_EXIT_MS     the end of the event loop is followed by
//                                this long a wait before the run ends
// Command code 50 takes 300 ms and writes a second line when it is done.
#include "programdir.h"
#include "service/qtservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

namespace {

void record(const QString& line)
{
    QFile file(programDirectory() + QStringLiteral("/events.txt"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

QString threadName()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread()
               ? QStringLiteral("main")
               : QStringLiteral("other");
}

int envInt(const char* name, int defaultValue)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : defaultValue;
}

} // namespace

class TestService : public QtService<QCoreApplication>
{
public:
    TestService(int argc, char** argv)
        : QtService<QCoreApplication>(argc, argv, QStringLiteral("ZimTestService"))
    {
        setServiceDescription(QStringLiteral("Framework test service"));
        setServiceFlags(envInt("ZIM_TEST_SERVICE_FLAGS", CanBeSuspended));
    }

protected:
    void start() override
    {
        record(QStringLiteral("start ") + threadName() + QLatin1Char(' ')
               + QCoreApplication::arguments().join(QLatin1Char(' ')));
        if (envInt("ZIM_TEST_SERVICE_FAIL_START", 0) == 1)
            record(QStringLiteral("self stop ")
                   + (QtServiceController(serviceName()).stop() ? "true" : "false"));
    }

    void stop() override
    {
        record(QStringLiteral("stop ") + threadName());
    }

    int executeApplication() override
    {
        const int result = QtService<QCoreApplication>::executeApplication();
        QThread::msleep(envInt("ZIM_TEST_SERVICE_EXIT_MS", 0));
        return result;
    }

    void pause() override { record(QStringLiteral("pause ") + threadName()); }
    void resume() override { record(QStringLiteral("resume ") + threadName()); }

    void processCommand(int code) override
    {
        record(QStringLiteral("command %1 %2").arg(code).arg(threadName()));
        if (code == 50) {
            QThread::msleep(300);
            record(QStringLiteral("command 50 done"));
        }
    }
};

int main(int argc, char** argv)
{
    QDir::setCurrent(programDirectory());
    TestService service(argc, argv);
    return service.exec();
}
