#pragma once

#include "qtservicecontroller.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

class HandlerThread;

// The base of a program that runs as a service. exec() reads the service
// switches of the command line and installs, controls or runs the service;
// the subclass supplies the application object and what start, stop, pause,
// resume and the numbered commands do. Every one of those calls is made on
// the main thread, one at a time.
class QtServiceBase
{
public:
    enum MessageType { Success = 0, Error = 1, Warning = 2, Information = 3 };
    enum ServiceFlag {
        Default = 0x00,
        CanBeSuspended = 0x01,
        CannotBeStopped = 0x02,
        NeedsStopOnShutdown = 0x04
    };
    enum StartupType { AutoStartup = 0, ManualStartup = 1 };

    QtServiceBase(int argc, char** argv, const QString& name);
    virtual ~QtServiceBase();

    QString serviceName() const;
    void setServiceDescription(const QString& description);
    void setStartupType(int startupType);
    void setServiceFlags(int flags);

    int exec();

    bool install(const QString& account = QString(), const QString& password = QString());
    // One entry of the service's event log, a text file in the log folder.
    void logMessage(const QString& message, MessageType type = Success, int id = 0,
                    uint category = 0, const QByteArray& data = QByteArray());

    static QtServiceBase* instance();

    // Set by start() when the service cannot serve: it is taken down at once,
    // never reported running, and its run ends with a failure exit code.
    void setStartFailed();
    bool startFailed() const;

protected:
    virtual void start() = 0;
    virtual void stop();
    virtual void pause();
    virtual void resume();
    virtual void processCommand(int code);
    // The control codes processCommand() acts on, which "-c" accepts; every
    // user code (0 to 127) unless the service names its own.
    void setCommandCodes(const QList<int>& codes);
    virtual void createApplication(int& argc, char** argv) = 0;
    virtual int executeApplication() = 0;

private:
    friend class QtServiceControllerHandler;

    int execInstall();
    int execUninstall();
    int execVersion();
    int execApplication();
    int execTerminate();
    bool waitUntilStopped() const;
    int execCommand();
    int execHelp();
    int execStart();

    // What became of a run handed to a dispatcher thread.
    struct DispatchedRun
    {
        enum Outcome { Ran, NoApplication, DispatcherFailed, TimedOut };
        Outcome outcome = Ran;
        bool console = false; // the dispatcher failed: no manager started us
        QString errorText;    // why the dispatcher failed
        int exitCode = 0;     // the event loop's result after a run
    };

    bool startAsService();
    int runApplication();
    DispatchedRun runDispatched(HandlerThread* thread);
    void createApplicationFrom(const QStringList& args);
    void reportCritical(const char* text, const QString& reason = QString()) const;
    QByteArray serviceNameText() const;
    QByteArray argumentText(int index) const;

    QtServiceController m_controller;
    QString m_description;
    int m_startupType = ManualStartup;
    int m_flags = Default;
    QStringList m_args;
    // The application object keeps pointers into these until it is deleted.
    QList<QByteArray> m_appArgData;
    std::vector<char*> m_appArgv;
    int m_appArgc = 0;
    QString m_runError; // why a run in the foreground did not start
    QList<int> m_commandCodes;
    std::atomic<bool> m_startFailed{false};
};
