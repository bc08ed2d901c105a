#include "storageservercontroller.h"

#include "Cache/docactscache.h"
#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/docversionscache.h"
#include "Cache/historycache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/schemascache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "Cache/vidsmetscache.h"
#include "Commands/CoreCommands/logincommand.h"
#include "DocMgr/copyrecord.h"
#include "Notifications/Scheduler/mailscheduler.h"
#include "Notifications/newscontroller.h"
#include "SOAPServer/soapserver.h"
#include "SQL/sqlcommandthread.h"
#include "Transfer/abstractserver.h"
#include "Transfer/admission.h"
#include "Transfer/fileservertcp.h"
#include "Transfer/localserver.h"
#include "Transfer/openfiles.h"
#include "Utils/Sql/dbconnectionholder.h"
#include "Utils/Sql/sqlmgr.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "clientsettings.h"
#include "heldthreads.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "pacedoutput.h"
#include "serversettings.h"
#include "service/qtservicecontroller.h"
#include "sessions/sessionregistry.h"
#include "texts.h"
#include "userManagement/Sync/userssyncscheduler.h"
#include "workscheduler.h"
#include "zimpath.h"

#include <QDir>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const int kUsageReportSeconds = 1800;
const int kClientServerPollMs = 100;
const int kKilledProcessWaitMs = 5000;
const char* const kClientServerProgram = "KL/QKevraLumoServer";

} // namespace

StorageServerController::StorageServerController(QObject* parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    m_dailyScheduler.setTime(QTime(0, 30));
    connect(&m_dailyScheduler, &TimerScheduler::signalTimeout, this,
            &StorageServerController::slotClearOldData);
    // A burst's count must not wait for its owner's next entry, which may
    // never come.
    m_pacedOutputFlush.setInterval(PacedOutput::kFlushIntervalMs);
    connect(&m_pacedOutputFlush, &QTimer::timeout, this, [] { PacedOutput::flushEnded(); });
    m_openFilesWatch.setInterval(kOpenFilesWatchMs);
    connect(&m_openFilesWatch, &QTimer::timeout, this, &StorageServerController::refitToOpenFiles);
}

StorageServerController::~StorageServerController()
{
    // A fill still running would use this object after it is gone.
    m_stopping = true;
    m_fillFuture.waitForFinished();
}

void StorageServerController::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void StorageServerController::setScheduledStopDelay(int ms)
{
    m_stopDelayMs = ms;
}

void StorageServerController::setClientServerTimeouts(int startMs, int finishMs)
{
    m_clientServerStartMs = startMs;
    m_clientServerFinishMs = finishMs;
}

void StorageServerController::setWorkStopWait(int ms)
{
    m_workStopWaitMs = ms;
}

QDateTime StorageServerController::now() const
{
    return m_clock();
}

bool StorageServerController::init()
{
    m_stopping = false;
    WorkScheduler::instance()->resume();
    LoginCommand::resumeDirectoryChecks();
    LoginCommand::recallKnownDesks();
    DbConnectionHolder::setMainThreadId(QThread::currentThreadId());
    if (ServerSettings::getDomainLoginTrustClient())
        LOG_ERR << "domain_login_trust_client is on: a domain login passes on the account name alone, "
                   "without its password";

    // Before any channel opens, while no copy can be under way and no new
    // document can take an id that a cut-short copy gave out.
    CopyRecord::removeLeftovers();
    emptyTempFolder();
    m_startError.clear();
    if (!fitChannelsToOpenFiles())
        return false;
    const std::vector<OpenFiles::Channel> admitted = m_admitted;
    m_localServer = std::make_unique<LocalServer>();
    m_localServer->setMaxConnections(admitted[kCommandChannel].places);
    m_localServer->setMaxWaiting(admitted[kCommandChannel].waiting);
    m_localServer->requestReaders()->holdThreads();
    connect(m_localServer.get(), &AbstractServer::signalUpdateBackupTimer, &m_backupTimer, &BackupTimer::init);
    if (!m_localServer->start(quint16(ServerSettings::getCmdPort())))
        return failStart("cmd_port", ServerSettings::getCmdPort(), m_localServer->errorString());
    m_fileServer = std::make_unique<ChannelOnThread<FileServerTcp>>(QStringLiteral("FileChannel"));
    bool listening = false;
    QString listenError;
    m_fileServer->use([&](FileServerTcp& server) {
        server.setMaxConnections(admitted[kFileChannel].places);
        server.setMaxWaiting(admitted[kFileChannel].waiting);
        server.setReplyBudget(m_localServer->replyBudget());
        server.setRequestReaders(m_localServer->requestReaders());
        listening = server.start(quint16(ServerSettings::getDataPort()));
        if (!listening)
            listenError = server.errorString();
    });
    if (!listening)
        return failStart("data_port", ServerSettings::getDataPort(), listenError);
    startSoapServer(admitted[kSoapChannel]);
    // Made here, on the main thread, before any command adds news.
    NewsController::instance();
    MailScheduler::instance()->init();

    PacedOutput::setPeerEntriesPerSecond(ServerSettings::getPeerEntriesPerSecond());
    m_pacedOutputFlush.start();
    m_openFilesWatch.start();
    m_usageReport.start(kUsageReportSeconds);
    m_dailyScheduler.scheduleNext();
    m_backupTimer.init();
    UsersSyncScheduler::instance()->restart();
    Utils::writeClientSettingsFiles();
    SessionRegistry::instance()->setServerState(SessionRegistry::StateLoading);
    m_fillFuture = QtConcurrent::run([this] { fillCaches(); });
    return true;
}

QString StorageServerController::startError() const
{
    return m_startError;
}

namespace {

QString listenFailure(const char* setting, int port, const QString& systemText)
{
    return QStringLiteral("cannot listen on port %1 (setting %2): %3")
        .arg(port)
        .arg(QLatin1String(setting), systemText);
}

} // namespace

// What each channel admits as set, indexed by its ChannelIndex.
std::vector<OpenFiles::Channel> StorageServerController::channelsAsSet()
{
    const int waiting = Admission::kMaxWaiting;
    return {{"command server", ServerSettings::getCmdMaxConnections(), waiting, OpenFiles::kCommandPlace,
             OpenFiles::kLeastCommandPlaces},
            {"file server", FileServerTcp::kMaxConnections, waiting, OpenFiles::kFilePlace,
             OpenFiles::kLeastFilePlaces},
            {"SOAP server", SOAPServer::kMaxConnections, waiting, OpenFiles::kSoapPlace,
             OpenFiles::kLeastSoapPlaces}};
}

// The threads of the server's pools, held from the start (HeldThreads).
int StorageServerController::workerThreads()
{
    return QThreadPool::globalInstance()->maxThreadCount() + WorkScheduler::instance()->maxThreads()
           + ServerSettings::getRequestParseThreads() + LoginCommand::directoryThreads()
           + kUsersSyncThreads;
}

int StorageServerController::leastWorkerThreads()
{
    return kLeastPoolThreads + 2 * kLeastWorkTurns + ServerSettings::getRequestParseThreads()
           + LoginCommand::directoryThreads() + kUsersSyncThreads;
}

qint64 StorageServerController::leastOpenFiles()
{
    return OpenFiles::least(channelsAsSet(), qMin(workerThreads(), leastWorkerThreads()));
}

QString StorageServerController::openFilesRefusal()
{
    const qint64 limit = OpenFiles::raiseLimit(OpenFiles::needed(channelsAsSet(), workerThreads()));
    const qint64 least = leastOpenFiles();
    return limit < least ? OpenFiles::tooLowLine(limit, least) : QString();
}

// The shared pool and the long work's turns grow with the processors, and
// on a large machine their descriptors alone would leave a low limit no
// room for a dozen clients: below what they need, they shrink to their
// least first. Their work then waits longer for a thread; no client is
// refused for it.
int StorageServerController::shrinkPools(qint64 limit)
{
    const int before = workerThreads();
    if (OpenFiles::least(channelsAsSet(), before) <= limit)
        return before;
    QThreadPool* shared = QThreadPool::globalInstance();
    shared->setMaxThreadCount(qMin(shared->maxThreadCount(), kLeastPoolThreads));
    WorkScheduler* work = WorkScheduler::instance();
    if (work->maxThreads() > 2 * kLeastWorkTurns)
        work->setTurns(kLeastWorkTurns);
    return before;
}

// The pools' threads start now, while there are descriptors, and stay: none
// is made later, when the limit may have been reached or lowered. The
// command channel's request readers start theirs once it exists.
void StorageServerController::holdPoolThreads()
{
    HeldThreads::hold(QThreadPool::globalInstance());
    WorkScheduler::instance()->holdThreads();
    LoginCommand::holdDirectoryThreads();
    UsersSyncScheduler::instance()->holdThreads();
}

// The soft limit was raised to what the channels need up to the hard limit
// (which the service's unit sets) before the start made anything
// (openFilesRefusal), and below the least the start stopped there; what
// does not fit in the limit is lowered here, and said once. Below the least
// (the limit lowered since), the start fails.
bool StorageServerController::fitChannelsToOpenFiles()
{
    const std::vector<OpenFiles::Channel> set = channelsAsSet();
    const qint64 limit = OpenFiles::raiseLimit(OpenFiles::needed(set, workerThreads()));
    if (OpenFiles::raisedFrom() > 0)
        LOG_DBG << qPrintable(
            QStringLiteral("the open-files limit raised from %1 to %2").arg(OpenFiles::raisedFrom()).arg(limit));
    const int poolsAsMade = shrinkPools(limit);
    holdPoolThreads();
    const int workers = workerThreads();
    const qint64 needed = OpenFiles::needed(set, workers);
    OpenFiles::setOwn(OpenFiles::own(workers));
    OpenFiles::keepSpare();
    OpenFiles::keepWakeups();
    const OpenFiles::Fit fit = OpenFiles::fit(set, workers, limit);
    m_fittedLimit = limit;
    m_admitted = fit.channels;
    OpenFiles::setLowered(fit.outcome != OpenFiles::Fit::Whole);
    if (fit.outcome == OpenFiles::Fit::TooLow) {
        m_startError = OpenFiles::tooLowLine(limit, OpenFiles::least(set, workers));
        return false;
    }
    if (workers < poolsAsMade)
        LOG_ERR << qPrintable(QStringLiteral("the open-files limit of %1 holds the server's own pools at %2 "
                                             "threads instead of %3, so its longer work waits more for a thread")
                                  .arg(limit)
                                  .arg(workers)
                                  .arg(poolsAsMade));
    if (fit.outcome == OpenFiles::Fit::Lowered)
        LOG_ERR << qPrintable(OpenFiles::loweredLine(set, fit, limit, needed));
    return true;
}

// Another process may change the limit while the server runs (prlimit):
// what peers hold is counted against it at once (OpenFiles::roomFor), and
// here the places and waiting lists are fitted to it again, so that what
// goes is what the order lets go first.
void StorageServerController::refitToOpenFiles()
{
    if (const int taken = OpenFiles::wakeupsTaken())
        LOG_ERR << "the open-files limit left no descriptor for" << taken
                << "threads' event loops as they started; they took theirs from the server's reserve";
    OpenFiles::keepWakeups();
    const qint64 limit = OpenFiles::limit();
    if (limit == m_fittedLimit || !m_localServer)
        return;
    const std::vector<OpenFiles::Channel> set = channelsAsSet();
    const int workers = workerThreads();
    const OpenFiles::Fit fit = OpenFiles::fit(set, workers, limit);
    LOG_ERR << qPrintable(QStringLiteral("the open-files limit is now %1 (it was %2); ").arg(limit).arg(m_fittedLimit)
                          + (fit.outcome == OpenFiles::Fit::Whole
                                 ? QStringLiteral("the channels admit all that is set")
                                 : OpenFiles::loweredLine(set, fit, limit, OpenFiles::needed(set, workers)))
                          + (fit.outcome == OpenFiles::Fit::TooLow
                                 ? QStringLiteral("; that is below the %1 descriptors that serve several clients on "
                                                  "each channel: raise it (LimitNOFILE, or ulimit -n)")
                                       .arg(OpenFiles::least(set, workers))
                                 : QString()));
    m_fittedLimit = limit;
    m_admitted = fit.channels;
    OpenFiles::setLowered(fit.outcome != OpenFiles::Fit::Whole);
    admitAsFitted();
}

void StorageServerController::admitAsFitted()
{
    const OpenFiles::Channel& command = m_admitted[kCommandChannel];
    m_localServer->setMaxConnections(command.places);
    m_localServer->setMaxWaiting(command.waiting);
    if (m_fileServer) {
        const OpenFiles::Channel file = m_admitted[kFileChannel];
        m_fileServer->use([file](FileServerTcp& server) {
            server.setMaxConnections(file.places);
            server.setMaxWaiting(file.waiting);
        });
    }
    if (m_soapServer) {
        const OpenFiles::Channel soap = m_admitted[kSoapChannel];
        m_soapServer->use([soap](SOAPServer& server) {
            server.setMaxConnections(soap.places);
            server.setMaxWaiting(soap.waiting);
        });
    }
}

bool StorageServerController::failStart(const char* setting, int port, const QString& systemText)
{
    m_startError = listenFailure(setting, port, systemText);
    return false;
}

// Outside systems only: the service runs on without it.
void StorageServerController::startSoapServer(const OpenFiles::Channel& admitted)
{
    m_soapServer = std::make_unique<ChannelOnThread<SOAPServer>>(QStringLiteral("SoapChannel"));
    LOG_DBG << "create soap server";
    const quint16 port = quint16(ServerSettings::getSoapPort());
    m_soapServer->use([&](SOAPServer& server) {
        server.setMaxConnections(admitted.places);
        server.setMaxWaiting(admitted.waiting);
        server.setReplyBudget(m_localServer->replyBudget());
        if (server.listen(QHostAddress::Any, port)) {
            AbstractServer::deepenQueue(&server);
            LOG_DBG << "soap listen port " << port;
        } else
            LOG_ERR << "SOAP init error:" << qPrintable(listenFailure("soap_port", port, server.errorString()));
    });
}

void StorageServerController::fillCaches()
{
    QElapsedTimer elapsed;
    elapsed.start();
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false);
    if (db) {
        // In this order: later caches read what earlier ones hold.
        PermissionsMgr::instance()->init(db);
        UsersCache::instance()->init(db);
        StatusesCache::instance()->init(db);
        DocumentsCache::instance()->init(db);
        VidSmetsCache::instance()->init(db);
        DocAttrsCache::instance()->init(db);
        SchemasCache::instance()->init(db);
    } else {
        // Given no connection, each cache would try to open one of its own.
        LOG_ERR << DB_ERR << "the storage database cannot be opened; the caches stay empty";
    }

    runClientServer();
    SessionRegistry::instance()->setServerState(SessionRegistry::StateRunning);
    LOG_DBG << "caches fiiled for:" << elapsed.elapsed();
    AccessMonitoringMgr::clearOldHistory();
    pruneCommandLogs();
}

QStringList StorageServerController::clientServerArguments() const
{
    return {QStringLiteral("-host=%1").arg(ServerSettings::getMySqlIp()),
            QStringLiteral("-port=%1").arg(ServerSettings::getMySqlPort()),
            QStringLiteral("-login=%1").arg(ServerSettings::commonBaseLogin())};
}

// The password reaches the program on its standard input, never on its
// command line, which every local user can read in the process list: one
// line "-pass=<password>", the argument it replaces, then the end of the
// input. A pipe, unlike the environment, is not handed on to the program's
// own children either.
QByteArray StorageServerController::clientServerInput() const
{
    return QStringLiteral("-pass=%1\n").arg(ServerSettings::getCommonBasePassword()).toUtf8();
}

// Runs on the pool thread. The input carries the common base's password,
// so it is never logged.
void StorageServerController::runClientServer()
{
    QProcess process;
    process.setProgram(QDir::current().absoluteFilePath(QString::fromLatin1(kClientServerProgram)));
    process.setArguments(clientServerArguments());
    // Nobody reads the output; unread it would only pile up in memory.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());

    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(m_clientServerStartMs)) {
        // Most installations have no such program: one line per start that
        // says what was looked for and that nothing else depends on it.
        LOG_ERR << "update_KL_Server process error:" << process.error()
                << qPrintable(QStringLiteral("- the client product's server program %1 was not started from %2 "
                                             "(%3); the server goes on without it")
                                  .arg(QLatin1String(kClientServerProgram), process.program(),
                                       process.errorString()));
        return;
    }
    LOG_DBG << "update_KL_Server started";
    // A program that never reads its input still finishes: the line fits in
    // the pipe, and the write end is closed at once.
    process.write(clientServerInput());
    process.closeWriteChannel();

    QElapsedTimer waited;
    waited.start();
    while (!process.waitForFinished(kClientServerPollMs)) {
        if (process.state() == QProcess::NotRunning) {
            LOG_ERR << "update_KL_Server process error:" << process.error();
            return;
        }
        if (m_stopping || waited.elapsed() >= m_clientServerFinishMs) {
            LOG_ERR << "update_KL_Server killed:"
                    << (m_stopping ? "the service stops" : "it did not finish in time");
            process.kill();
            process.waitForFinished(kKilledProcessWaitMs);
            return;
        }
    }
}

void StorageServerController::emptyTempFolder()
{
    QDir temp(zimPath::getPath(zimPath::StorageTempDir));
    if (!temp.exists())
        return;
    const QFileInfoList entries =
        temp.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // A link is removed itself, never followed.
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                 : QFile::remove(entry.filePath());
        if (removed)
            LOG_DBG << "storage/temp: removed a leftover of an earlier run:" << entry.fileName();
        else
            LOG_ERR << FS_ERR << "storage/temp: cannot remove" << entry.fileName();
    }
}

void StorageServerController::pruneCommandLogs()
{
    if (!ServerSettings::getUseCommandLog())
        return;
    const QDate limit = now().date().addMonths(-1);
    const QDir dir(zimPath::getPath(zimPath::LogDir));
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("command_log_*.txt")},
                          QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    static const QRegularExpression datePattern(QStringLiteral("command_log_(\\d+).txt"));
    for (const QFileInfo& file : files) {
        const QRegularExpressionMatch match = datePattern.match(file.fileName());
        if (!match.hasMatch())
            continue;
        const QDate date = QDate::fromString(match.captured(1), QStringLiteral("yyyyMMdd"));
        if (date.isValid() && date >= limit)
            continue;
        LOG_DBG << "remove file:" << file.fileName();
        if (!QFile::remove(file.filePath()))
            LOG_ERR << "remove file error!";
    }
}

qint64 StorageServerController::countUniqueUsers(QSqlDatabase* db, const QDate& day)
{
    const QString dayText = day.toString(QStringLiteral("yyyyMMdd"));
    // The values are made here, never taken from outside.
    const QString sql = QStringLiteral("SELECT COUNT(DISTINCT(user_id)) FROM access_history "
                                       "WHERE date >= %1 AND date <=%2 AND action=%3")
                            .arg(dayText + QStringLiteral("000000"), dayText + QStringLiteral("235959"))
                            .arg(0);
    qint64 count = 0;
    if (!Database::instance()->getSmetaDb(db)->selectLongLong(sql, &count))
        return 0;
    return count;
}

void StorageServerController::slotClearOldData()
{
    const QDate yesterday = now().date().addDays(-1);
    SqlMgr connections;
    if (QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false)) {
        const qint64 count = countUniqueUsers(db, yesterday);
        connections.closeDb(db);
        LOG_DBG_DATED << "Число уникальных пользователей за "
                      << yesterday.toString(QStringLiteral("dd.MM.yyyy")) << ":" << count;
    }
    NewsController::instance()->clearOldNews();
    AccessMonitoringMgr::clearOldHistory();
    SessionRegistry::instance()->clearDisplacedSessions();
    DocumentsCache::instance()->clearOldData();
    DocVersionsCache::instance()->clearOldData();
    HistoryCache::instance()->clearOldData();
    DocActsCache::instance()->clearOldData();
    pruneCommandLogs();
}

QString StorageServerController::stopTimeText(const QTime& now, int seconds)
{
    return now.addSecs(seconds).toString(QStringLiteral("hh:mm:ss"));
}

void StorageServerController::scheduleStop()
{
    const QString stopTime = stopTimeText(now().time(), m_stopDelayMs / 1000);
    SessionRegistry* registry = SessionRegistry::instance();
    registry->setServerState(SessionRegistry::StateStopScheduled);
    registry->setStopTime(stopTime);

    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &StorageServerController::stopServerSlot);
    timer->start(m_stopDelayMs);
    m_stopTimers << timer;
}

void StorageServerController::stopServerSlot()
{
    QtServiceController(g_serviceName).stop();
}

bool StorageServerController::stop()
{
    m_stopping = true;
    m_openFilesWatch.stop();
    // Work not yet handed to a worker is refused from here on; what is
    // there ends below, before anything it uses goes.
    WorkScheduler::instance()->stop();
    finishRequests();
    m_usageReport.stop();
    m_dailyScheduler.stop();
    // The wait for the requests under way runs this thread's events: no
    // synchronisation may begin then. One under way queues its writes on the
    // SQL command thread, which stops below.
    UsersSyncScheduler::instance()->timer()->stop();
    UsersSyncScheduler::instance()->waitForRun();
    // A backup under way finishes its archive before the service ends.
    m_backupTimer.stop();
    qDeleteAll(m_stopTimers);
    m_stopTimers.clear();
    m_fillFuture.waitForFinished();
    const bool workEnded = waitForWork();
    closeConnections();
    // No peer is left to write more; what was held goes to the journal
    // before its queue stops.
    m_pacedOutputFlush.stop();
    PacedOutput::flushAll();
    // Letters already queued still go out (the mail thread drains once,
    // after the scheduler's timers stopped); a failure it logs may still
    // reach the journal through the SQL queue, so the queue stops after.
    MailScheduler::instance()->stop();
    SQLCommandThread::instance()->stop();
    if (!workEnded)
        return false;
    deleteChannels();
    DbConnectionHolder::closeSharedConnections();
    return true;
}

// No new connection and no new request from here on; the requests already
// under way run on, and each connection closes once its answers have gone.
void StorageServerController::finishRequests()
{
    if (m_localServer) {
        m_localServer->close();
        m_localServer->finishRequests();
    }
    if (m_fileServer) {
        m_fileServer->use([](FileServerTcp& server) {
            server.close();
            server.finishRequests();
        });
    }
    if (m_soapServer) {
        m_soapServer->use([](SOAPServer& server) {
            server.close();
            server.finishRequests();
        });
    }
}

bool StorageServerController::channelsBusy() const
{
    int connections = m_localServer ? m_localServer->connectionCount() : 0;
    if (m_fileServer)
        m_fileServer->use([&](FileServerTcp& server) { connections += server.connectionCount(); });
    if (m_soapServer)
        m_soapServer->use([&](SOAPServer& server) { connections += server.connectionCount(); });
    return connections > 0;
}

// The command channel's requests finish and answer through this thread's
// event loop (a deletion's batches, the completions of writes and of work on
// the workers), so it runs while they do, until every connection has closed
// or the wait is over. Copies, on their connections' threads, are stopped
// when a quarter of the wait is left: undoing one takes that at most, and
// its client is still told.
void StorageServerController::answerRequestsUnderWay(const QDeadlineTimer& deadline)
{
    QEventLoop loop;
    const auto quitOnceAnswered = [this, &loop] {
        if (!channelsBusy())
            loop.quit();
    };
    // Connected before the first look: the last connection of a channel on
    // its own thread may end in between.
    if (m_localServer)
        connect(m_localServer.get(), &LocalServer::requestsAnswered, &loop, quitOnceAnswered);
    if (m_fileServer)
        connect(m_fileServer->server(), &FileServerTcp::requestsAnswered, &loop, quitOnceAnswered);
    if (m_soapServer)
        connect(m_soapServer->server(), &SOAPServer::requestsAnswered, &loop, quitOnceAnswered);
    if (!channelsBusy())
        return;
    const qint64 remaining = deadline.remainingTime();
    QTimer::singleShot(int(remaining - remaining / 4), &loop, [this] {
        if (m_fileServer)
            m_fileServer->use([](FileServerTcp& server) { server.stopCopies(); });
    });
    QTimer::singleShot(int(remaining), &loop, &QEventLoop::quit);
    loop.exec();
}

// What the wait left open: the connections of requests still under way,
// whose work goes on without them, and the connection threads, waited for
// (a copy stops at its next document): none may still reach the caches. The
// servers stay until the work under way has ended: a listing being built
// takes its room from the command server's budget.
void StorageServerController::closeConnections()
{
    if (m_localServer)
        m_localServer->closeConnections();
    if (m_fileServer)
        m_fileServer->use([](FileServerTcp& server) { server.closeConnections(); });
    if (m_soapServer)
        m_soapServer->use([](SOAPServer& server) { server.closeConnections(); });
}

// Every pool that runs a request's work: the shared workers (listings,
// reports, the checks of deletions and of users' removals, journal rows,
// news and letters of large deletions, the warehouse requests), the
// directory checks of logins, and the global pool (the cache re-reads after
// a failed write, the letters of conclusions, the version files of deleted
// documents). One bound for all of them, the channels' requests under way
// first.
bool StorageServerController::waitForWork()
{
    QElapsedTimer waited;
    waited.start();
    const QDeadlineTimer deadline(m_workStopWaitMs);
    answerRequestsUnderWay(deadline);
    bool ended = WorkScheduler::instance()->waitForDone(deadline);
    ended = LoginCommand::waitForDirectoryChecks(deadline) && ended;
    ended = QThreadPool::globalInstance()->waitForDone(int(qMax<qint64>(0, deadline.remainingTime()))) && ended;
    if (ended)
        LOG_DBG << "the work under way ended" << waited.elapsed() << "ms into the stop's wait";
    else
        LOG_ERR << "work under way still runs" << m_workStopWaitMs
                << "ms into the stop: the service ends without it, and what it had not stored is lost";
    return ended;
}

void StorageServerController::deleteChannels()
{
    if (m_localServer)
        m_localServer.release()->deleteLater();
    m_fileServer.reset();
    m_soapServer.reset();
}
