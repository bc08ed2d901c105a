// The control handler of a service run, in-process: each control is handed
// to the main thread, the service sees the pending state while it handles
// it, and the state reported afterwards follows the control.
#include "service/qtservicebase.h"
#include "service/qtservicecontrollerhandler.h"
#include "service/servicemanager.h"
#include "service/serviceruntimestate.h"

#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// argv needs writable, null-terminated storage that outlives the service object; the count of 1
// passed below leaves the terminator out.
char g_program[] = "runtimeservice";
char* g_argv[] = {g_program, nullptr};

// Writes each call with the state the manager was last told.
class RecordingService : public QtServiceBase
{
public:
    RecordingService()
        : QtServiceBase(1, g_argv, QStringLiteral("ZimRuntimeService"))
    {
    }

    // Filled by record() on the thread that runs the handler. The test reads it only after the
    // dispatcher thread has finished.
    QStringList calls;

protected:
    void start() override { record(QStringLiteral("start")); }
    void stop() override { record(QStringLiteral("stop")); }
    void pause() override { record(QStringLiteral("pause")); }
    void resume() override { record(QStringLiteral("resume")); }
    void processCommand(int code) override { record(QStringLiteral("command %1").arg(code)); }
    // QTEST_GUILESS_MAIN has already created the application object, and a process may hold only
    // one, so the service creates none and runs no loop of its own.
    void createApplication(int&, char**) override {}
    int executeApplication() override { return 0; }

private:
    // Builds lines such as "pause 6 main": the call, the state at that moment and the thread. The
    // state is read inside the handler, so it shows the pending state and not the final one.
    void record(const QString& call)
    {
        calls << QStringLiteral("%1 %2 %3")
                     .arg(call)
                     .arg(ServiceRuntimeState::instance()->currentState())
                     .arg(QThread::currentThread() == qApp->thread() ? "main" : "other");
    }
};

} // namespace

class tst_ServiceRuntime : public QObject
{
    Q_OBJECT

private slots:
    void controlIsHandledOnTheMainThread_data();
    void controlIsHandledOnTheMainThread();
};

// Each row gives a control, the state before it, the recorded calls and the state after it. In the
// calls, 2, 3, 5 and 6 are the pending states of start, stop, continue and pause, and 4 is
// Running.
void tst_ServiceRuntime::controlIsHandledOnTheMainThread_data()
{
    using namespace ServiceManager;
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("before");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("after");

    QTest::newRow("start") << int(ControlStart) << int(Stopped) << QStringList{"start 2 main"}
                           << int(Running);
    QTest::newRow("pause") << int(ControlPause) << int(Running) << QStringList{"pause 6 main"}
                           << int(Paused);
    QTest::newRow("continue") << int(ControlContinue) << int(Paused)
                              << QStringList{"resume 5 main"} << int(Running);
    // User controls start at 128 and the service gets the rest: 128 arrives as code 0 and 255 as
    // code 127. They have no pending state, so the call still sees 4.
    QTest::newRow("user control 128") << 128 << int(Running) << QStringList{"command 0 4 main"}
                                      << int(Running);
    QTest::newRow("user control 255") << 255 << int(Running) << QStringList{"command 127 4 main"}
                                      << int(Running);
    QTest::newRow("interrogate") << int(ControlInterrogate) << int(Paused) << QStringList()
                                 << int(Paused);
    QTest::newRow("unknown control") << 17 << int(Running) << QStringList() << int(Running);
    // 257 lies past the last user control, 255. Cut to one byte it would be 1, so the row shows
    // that the value is not truncated.
    QTest::newRow("above the user controls") << 256 + 1 << int(Running) << QStringList()
                                             << int(Running);
    // The final "stopped" comes from the end of the run, not from here.
    QTest::newRow("stop") << int(ControlStop) << int(Running) << QStringList{"stop 3 main"}
                          << int(StopPending);
    QTest::newRow("shutdown: a stop without the pending report")
        << int(ControlShutdown) << int(Running) << QStringList{"stop 4 main"} << int(Running);
}

void tst_ServiceRuntime::controlIsHandledOnTheMainThread()
{
    QFETCH(int, control);
    QFETCH(int, before);
    QFETCH(QStringList, calls);
    QFETCH(int, after);

    RecordingService service;
    ServiceRuntimeState state(service.serviceName(), ServiceManager::AcceptStop);
    // The starting state and the handler must both be set before the dispatcher thread starts,
    // because the control is handled against them.
    state.report(before);
    state.handler = new QtServiceControllerHandler(&service);

    // The control is issued from a second thread, as a service dispatcher does, so "main" in the
    // record proves that it was handed over.
    std::unique_ptr<QThread> dispatcher(QThread::create([control] { serviceControlHandler(control); }));
    dispatcher->start();
    // This wait keeps the main thread's event loop running, which lets the handed-over call
    // execute. Blocking in QThread::wait() would leave that call without a thread to run it.
    QTRY_VERIFY_WITH_TIMEOUT(dispatcher->isFinished(), 5000);

    QCOMPARE(service.calls, calls);
    QCOMPARE(state.currentState(), after);
    delete state.handler;
}

QTEST_GUILESS_MAIN(tst_ServiceRuntime)
#include "tst_serviceruntime.moc"
