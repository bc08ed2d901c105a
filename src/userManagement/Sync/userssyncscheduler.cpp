/*
 * Plans the daily domain synchronisation with a timer and runs it on a pool of one thread.
 * restart() arms the timer from the settings, its signal reaches updateUsers, and that hands a
 * copy of the runner to the pool.
 */
#include "userManagement/Sync/userssyncscheduler.h"

#include "heldthreads.h"
#include "logging.h"
#include "serversettings.h"
#include "userManagement/Sync/ldapsync.h"

#include <QTime>

namespace {

// Gives the bulk run the shape of a Runner by dropping its list of failures, which the run has
// logged by then.
void runLdapSync(bool createWithUpdate, bool directWrites)
{
    LDAPSync::instance()->syncAllDomains(createWithUpdate, directWrites);
}

} // namespace

UsersSyncScheduler* UsersSyncScheduler::instance()
{
    static UsersSyncScheduler scheduler;
    return &scheduler;
}

UsersSyncScheduler::UsersSyncScheduler()
    : m_timer(std::make_unique<TimerScheduler>())
    , m_runner(runLdapSync)
{
    // Made here, before the first run: the synchroniser must live on this
    // thread, where its queued writes' completions refill the users cache,
    // and outlive this scheduler, whose end waits for the worker.
    LDAPSync::instance();
    // With one thread, a run triggered during another waits in the pool's queue instead of working
    // on LDAPSync's shared state beside it.
    m_worker.setMaxThreadCount(1);
    connect(m_timer.get(), &TimerScheduler::signalTimeout, this, &UsersSyncScheduler::updateUsers);
}

void UsersSyncScheduler::holdThreads()
{
    HeldThreads::hold(&m_worker);
}

UsersSyncScheduler::~UsersSyncScheduler()
{
    // No new run may be started while the members go and the pool waits for its last one.
    if (m_timer->isActive())
        m_timer->stop();
    disconnect(m_timer.get(), &TimerScheduler::signalTimeout, this, &UsersSyncScheduler::updateUsers);
}

void UsersSyncScheduler::setRunner(Runner runner)
{
    // An empty function restores the default, so updateUsers has something to call.
    m_runner = runner ? std::move(runner) : Runner(runLdapSync);
}

void UsersSyncScheduler::waitForRun()
{
    m_worker.waitForDone();
}

void UsersSyncScheduler::restart()
{
    // Stopped before the setting is read, so switching auto_sync off also cancels a run already
    // planned.
    if (m_timer->isActive())
        m_timer->stop();
    if (!ServerSettings::getAutoSync()) {
        LOG_DBG << "domain synchronisation is off";
        return;
    }
    const QString text = ServerSettings::getSyncTime();
    const QTime time = QTime::fromString(text, QStringLiteral("hh:mm:ss"));
    if (!time.isValid())
        LOG_ERR << "sync_time" << text << "is not a time of day (hh:mm:ss); the domain synchronisation runs at midnight";
    m_timer->setTime(time);
    m_timer->scheduleNext();
    LOG_DBG << "domain synchronisation planned in" << m_timer->interval() << "ms, at" << time.toString(QStringLiteral("hh:mm:ss"));
}

void UsersSyncScheduler::updateUsers()
{
    LOG_DBG << "Update Users From Domain";
    // Copied on this thread, so a later setRunner does not touch the run under way.
    const Runner runner = m_runner;
    m_worker.start([runner] { runner(false, false); });
}
