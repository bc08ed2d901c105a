#pragma once

#include "backuptimer.h"
#include "channelthread.h"
#include "timerscheduler.h"
#include "sessions/usagereport.h"
#include "Transfer/openfiles.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class FileServerTcp;
class LocalServer;
class QSqlDatabase;
class SOAPServer;
class QTimer;

// Makes a started service a working server: brings up the timers and the
// daily clean-up, writes the client settings files and fills the caches on a
// pool thread, after which the client product's server program runs once and
// the server state becomes running. stop() takes all of it down again.
// Everything but the cache fill and the file and SOAP channels (each on a
// thread of its own) runs on the main thread.
class StorageServerController : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // How long a scheduled stop (control code 12) waits.
    static constexpr int kScheduledStopDelayMs = 900000;
    // The client product's server program must start within this time and
    // finish within the second; past it the program is killed, so that it
    // neither keeps logins refused nor holds up a stop.
    static constexpr int kClientServerStartMs = 30000;
    static constexpr int kClientServerFinishMs = 300000;
    // How long a stop waits for the requests and the work under way before
    // the SQL queue and the databases close. A change runs to its end, and
    // the longest take seconds (a warehouse import at its bound); a directory
    // check of a login ends within ldap_timeout_ms; a copy is stopped and
    // undone when a quarter of the wait is left.
    static constexpr int kWorkStopWaitMs = 30000;
    // How often the open-files limit is read again while the server runs.
    static constexpr int kOpenFilesWatchMs = 1000;

    explicit StorageServerController(QObject* parent = nullptr);
    ~StorageServerController() override;

    // Service start: true when the command and file servers listen. Before
    // they open, what an earlier run cut short left on disk goes: the
    // temporary folder's contents and the version files of copies that no
    // row names (CopyRecord).
    bool init();
    // Why the last init() failed: the port, its setting and the system's text.
    QString startError() const;
    // Service stop: refuses new work, new connections and new requests,
    // stops the timers, lets a backup end, waits for the work under way (the
    // requests being handled are answered before their connections close;
    // copies still running near the end of the wait are stopped and undone),
    // closes what is left of the channels, writes every paced entry held
    // (PacedOutput), then drains and stops the mail thread and the SQL
    // queue. False when work outlived kWorkStopWaitMs: the channels and the
    // shared connections it may still use are left as they are, and the
    // process must end without destroying anything.
    bool stop();
    // Control code 12: the service stops kScheduledStopDelayMs later.
    void scheduleStop();

    // Empties the uploads' temporary folder ("storage/temp"): what is in it
    // at start is left by uploads and copies that a stop or a crash broke
    // off, and nothing else would ever remove it. Each removed name is
    // logged. Only while the file server is not listening.
    static void emptyTempFolder();

    // Command logs dated more than a month before today go (when the command
    // log is on); a log whose name carries no valid date goes too.
    void pruneCommandLogs();

    // The distinct users with a row of action 0 in access_history on day.
    // 0 when the query fails.
    static qint64 countUniqueUsers(QSqlDatabase* db, const QDate& day);
    // The time of day seconds after now, wrapping past midnight, "hh:mm:ss".
    static QString stopTimeText(const QTime& now, int seconds = kScheduledStopDelayMs / 1000);

    // The time source of the clean-ups and of the scheduled stop.
    void setClock(Clock clock);
    // Shorter waits for tests.
    void setScheduledStopDelay(int ms);
    void setClientServerTimeouts(int startMs, int finishMs);
    void setWorkStopWait(int ms);

public slots:
    // The daily clean-up.
    void slotClearOldData();
    // The end of a scheduled stop: asks the service manager to stop us.
    void stopServerSlot();

    // What the channels admit as set (in ChannelIndex order), and the
    // threads of the server's pools, whose descriptors the open-files limit
    // must hold besides.
    static std::vector<OpenFiles::Channel> channelsAsSet();
    static int workerThreads();
    // The pools' threads once shrunk for a limit too low for them as this
    // machine's processors make them, and the least limit the server starts
    // under, with its pools so.
    static int leastWorkerThreads();
    static qint64 leastOpenFiles();
    // The soft open-files limit raised towards what the channels need (up
    // to the hard limit; init() says so in a debug line), then why the
    // server cannot start under it: below leastOpenFiles(), the one line
    // that says so; empty otherwise. The start asks before it makes or
    // opens anything, so the line is all it writes.
    static QString openFilesRefusal();

private:
    enum ChannelIndex { kCommandChannel, kFileChannel, kSoapChannel };

    // The domain synchronisation's worker.
    static constexpr int kUsersSyncThreads = 1;
    // The shared pool's threads and the long work's turns, at their least.
    static constexpr int kLeastPoolThreads = 2;
    static constexpr int kLeastWorkTurns = 2;

    void holdPoolThreads();
    // The pools' threads as made, before they shrank.
    int shrinkPools(qint64 limit);
    bool fitChannelsToOpenFiles();
    void refitToOpenFiles();
    void admitAsFitted();
    void startSoapServer(const OpenFiles::Channel& admitted);
    void fillCaches();
    void runClientServer();
    QStringList clientServerArguments() const;
    QByteArray clientServerInput() const;
    QDateTime now() const;
    bool failStart(const char* setting, int port, const QString& systemText);
    void finishRequests();
    bool channelsBusy() const;
    void answerRequestsUnderWay(const QDeadlineTimer& deadline);
    void closeConnections();
    bool waitForWork();
    void deleteChannels();

    QString m_startError;
    // The command, file and SOAP servers; created by init(), closed (their
    // connections ended) and, once no work uses their budgets any more,
    // deleted by stop(): the command server through the event loop, the
    // others on their threads.
    std::unique_ptr<LocalServer> m_localServer;
    // Each on a thread of its own (ChannelThread); the command server's
    // requests run on this thread.
    std::unique_ptr<ChannelOnThread<FileServerTcp>> m_fileServer;
    std::unique_ptr<ChannelOnThread<SOAPServer>> m_soapServer;
    UsageReport m_usageReport;
    TimerScheduler m_dailyScheduler;
    // Armed at start; the command "command::update_backup_timer" re-arms it.
    BackupTimer m_backupTimer;
    QFuture<void> m_fillFuture;
    // One single-shot timer per scheduled stop request.
    QList<QTimer*> m_stopTimers;
    // Writes the counts of what peers' and users' ended bursts left out.
    QTimer m_pacedOutputFlush;
    // Reads the open-files limit again (refitToOpenFiles).
    QTimer m_openFilesWatch;
    // The limit the channels were last fitted to, and what they admit.
    qint64 m_fittedLimit = 0;
    std::vector<OpenFiles::Channel> m_admitted;
    // Set by stop(): the cache fill kills the client product's server
    // program instead of waiting for it.
    std::atomic_bool m_stopping{false};

    Clock m_clock;
    int m_stopDelayMs = kScheduledStopDelayMs;
    int m_clientServerStartMs = kClientServerStartMs;
    int m_clientServerFinishMs = kClientServerFinishMs;
    int m_workStopWaitMs = kWorkStopWaitMs;
};
