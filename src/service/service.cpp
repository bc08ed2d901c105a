#include "service.h"

#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/schemascache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "Cache/vidsmetscache.h"
#include "Notifications/Scheduler/mailscheduler.h"
#include "logging.h"
#include "service/servicecontrolcodes.h"
#include "service/startrefusal.h"
#include "service/storageservercontroller.h"
#include "userManagement/Sync/userssyncscheduler.h"

#include <cstdio>

#include <unistd.h>

Service::Service(int argc, char** argv, const QString& name)
    : QtService<QCoreApplication>(argc, argv, name)
{
    setServiceDescription(QStringLiteral("ZIM-Storage-Server"));
    setServiceFlags(CanBeSuspended);
    setStartupType(AutoStartup);
    QList<int> codes;
    for (int code = ServiceControlCode::kFirst; code <= ServiceControlCode::kLast; ++code)
        codes << code;
    setCommandCodes(codes);
    m_controller = std::make_unique<StorageServerController>();
}

Service::~Service() = default;

void Service::start()
{
    if (!m_controller->init())
        endFailedStart();
}

// A service without its command or file port must not go on running: the
// framework takes it down before it is ever reported running, and its run
// ends with a failure, so that neither a console nor a service manager takes
// it for a clean stop.
void Service::endFailedStart()
{
    const QString reason = QStringLiteral("The service stops: ") + m_controller->startError();
    LOG_ERR << reason;
    logMessage(reason, QtServiceBase::Error);
    reportStartRefusal(m_controller->startError());
    setStartFailed();
}

void Service::stop()
{
    const bool workEnded = m_controller->stop();
    qInstallMessageHandler(nullptr);
    Utils::stopLogging();
    if (!workEnded)
        endBesideWorkUnderWay();
}

// Work that outlived the stop's wait still runs on a worker, with the
// caches, the locks and the connections it took: the objects that hold them
// would be destroyed under it as the process ends normally. So the process
// ends at once, its output flushed, and nothing is destroyed. The SQL queue
// and the mail thread have been drained as in any stop; a transaction the
// work left open is rolled back by the database when it is next opened.
void Service::endBesideWorkUnderWay()
{
    std::fflush(nullptr);
    ::_exit(0);
}

void Service::pause()
{
}

void Service::resume()
{
}

void Service::processCommand(int code)
{
    LOG_DBG << "service control code" << code;
    // The caches open and close connections of their own here.
    switch (code) {
    case ServiceControlCode::ReloadPermissions:
        PermissionsMgr::instance()->init();
        break;
    case ServiceControlCode::ReloadUsers:
        UsersCache::instance()->init();
        break;
    case ServiceControlCode::ReloadStatuses:
        StatusesCache::instance()->init();
        break;
    case ServiceControlCode::ReloadDocuments:
        // Documents take their start statuses from the statuses cache.
        StatusesCache::instance()->init();
        DocumentsCache::instance()->init();
        break;
    case ServiceControlCode::ReinitMail:
        MailScheduler::instance()->init();
        break;
    case ServiceControlCode::ReloadEstimateKinds:
        VidSmetsCache::instance()->init();
        break;
    case ServiceControlCode::ReloadAttributes:
        DocAttrsCache::instance()->init();
        break;
    case ServiceControlCode::ReloadSchemas:
        SchemasCache::instance()->init();
        break;
    case ServiceControlCode::ReinitDomainSync:
        UsersSyncScheduler::instance()->restart();
        break;
    case ServiceControlCode::ScheduleStop:
        m_controller->scheduleStop();
        break;
    default:
        break;
    }
}
