#include "serversettings.h"

#include "registry.h"
#include "texts.h"
#include "utils.h"
#include "zimpath.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QSettings>

#include <sys/stat.h>

namespace {

// Loaded once per process by loadCachedSettings().
struct CachedSettings
{
    int cmdPort = 0;
    int dataPort = 0;
    int soapPort = 0;
    QString mySqlIp;
    int mySqlPort = 0;
    bool showFolderActs = false;
};

CachedSettings g_cached;

const char* const kTimeTextFormat = "hh:mm";

// What tells a file's versions apart: another file by that name, another
// size or another change time.
struct FileStamp
{
    bool exists = false;
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileStamp of(const QString& path)
    {
        FileStamp stamp;
        struct stat status;
        if (::stat(QFile::encodeName(path).constData(), &status) != 0)
            return stamp;
        stamp.exists = true;
        stamp.path = path;
        stamp.device = status.st_dev;
        stamp.inode = status.st_ino;
        stamp.size = status.st_size;
        stamp.modified = status.st_mtim;
        stamp.changed = status.st_ctim;
        return stamp;
    }
    bool operator==(const FileStamp& other) const
    {
        return exists == other.exists && path == other.path && device == other.device && inode == other.inode
               && size == other.size && modified.tv_sec == other.modified.tv_sec
               && modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec
               && changed.tv_nsec == other.changed.tv_nsec;
    }
};

QString serverKeyPath()
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\") + g_serviceName;
}

QString serviceKeyPath()
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\") + g_serviceName;
}

std::unique_ptr<QSettings> openServerSettings()
{
    return Registry::open(serverKeyPath());
}

QVariant readValue(const char* key, const QVariant& defaultValue = QVariant())
{
    return openServerSettings()->value(QLatin1String(key), defaultValue);
}

// A stored value of 0 or less, or no number, reads as the default.
int readPositive(const char* key, int defaultValue)
{
    const int value = readValue(key, defaultValue).toInt();
    return value > 0 ? value : defaultValue;
}

bool writeValue(const char* key, const QVariant& value)
{
    auto settings = openServerSettings();
    settings->setValue(QLatin1String(key), value);
    settings->sync();
    return settings->status() == QSettings::NoError;
}

// Int flags are stored as 0 or 1; only a stored 1 reads as true.
bool readIntFlag(const char* key, bool defaultValue)
{
    return readValue(key, defaultValue ? 1 : 0).toInt() == 1;
}

bool writeIntFlag(const char* key, bool value)
{
    return writeValue(key, value ? 1 : 0);
}

// Texts kept as Base64 of their UTF-8 bytes, read up to the first zero byte.
QString readBase64Text(const char* key)
{
    const QByteArray decoded = QByteArray::fromBase64(readValue(key).toString().toUtf8());
    return QString::fromUtf8(decoded.constData());
}

bool writeBase64Text(const char* key, const QString& text)
{
    return writeValue(key, text.toUtf8().toBase64());
}

QString defaultBackupPath()
{
    return QDir(zimPath::getPath(zimPath::BackupDir)).absolutePath();
}

// Writes first; the cached copy follows only a successful write.
template <typename T>
bool writeCached(const char* key, const T& value, T& cached, const QVariant& stored)
{
    if (!writeValue(key, stored))
        return false;
    cached = value;
    return true;
}

void writeServiceValue(const char* key, int value)
{
    auto settings = Registry::open(serviceKeyPath());
    settings->setValue(QLatin1String(key), value);
    settings->sync();
}

} // namespace

namespace ServerSettings {

void loadCachedSettings()
{
    auto settings = openServerSettings();
    g_cached.cmdPort = settings->value(QStringLiteral("cmd_port"), 21600).toInt();
    g_cached.dataPort = settings->value(QStringLiteral("data_port"), 21601).toInt();
    g_cached.soapPort = settings->value(QStringLiteral("soap_port"), 21602).toInt();
    g_cached.mySqlIp = settings->value(QStringLiteral("mySql_IP"), QString()).toString();
    g_cached.mySqlPort = settings->value(QStringLiteral("mySql_Port"), 3306).toInt();
    g_cached.showFolderActs = settings->value(QStringLiteral("show_folder_acts"), 1).toInt() == 1;
}

int getCmdPort() { return g_cached.cmdPort; }
int getDataPort() { return g_cached.dataPort; }
int getSoapPort() { return g_cached.soapPort; }
QString getMySqlIp() { return g_cached.mySqlIp; }
int getMySqlPort() { return g_cached.mySqlPort; }
bool getShowFolderActs() { return g_cached.showFolderActs; }

bool setCmdPort(int port) { return writeCached("cmd_port", port, g_cached.cmdPort, port); }
bool setDataPort(int port) { return writeCached("data_port", port, g_cached.dataPort, port); }
bool setSoapPort(int port) { return writeCached("soap_port", port, g_cached.soapPort, port); }
bool setMySqlIp(const QString& ip) { return writeCached("mySql_IP", ip, g_cached.mySqlIp, ip); }
bool setMySqlPort(int port) { return writeCached("mySql_Port", port, g_cached.mySqlPort, port); }

bool setShowFolderActs(bool show)
{
    return writeCached("show_folder_acts", show, g_cached.showFolderActs, show ? 1 : 0);
}

bool getUseBackupTime() { return readIntFlag("useBackupTime", false); }
bool setUseBackupTime(bool use) { return writeIntFlag("useBackupTime", use); }

QTime getBackupTime()
{
    return QTime::fromString(readValue("backupTime").toString(), QLatin1String(kTimeTextFormat));
}

bool setBackupTime(QTime time)
{
    return writeValue("backupTime", time.toString(QLatin1String(kTimeTextFormat)));
}

int getDayCountForStoring() { return readValue("dayCountForStoring", 20).toInt(); }
bool setDayCountForStoring(int days) { return writeValue("dayCountForStoring", days); }

QString getBackupPath()
{
    const QString path = readValue("backupPath").toString();
    return path.isEmpty() ? defaultBackupPath() : path;
}

bool setBackupPath(QString& path)
{
    if (path.isEmpty())
        path = defaultBackupPath();
    return writeValue("backupPath", path);
}

int getDayCountForAccessHistory() { return readValue("dayCountForAccessHistory", 14).toInt(); }
bool setDayCountForAccessHistory(int days) { return writeValue("dayCountForAccessHistory", days); }

bool getSmetSumWithoutNds() { return readIntFlag("smetSumWithoutNds", true); }
bool setSmetSumWithoutNds(bool value) { return writeIntFlag("smetSumWithoutNds", value); }
bool getSmetSumWithoutRZ() { return readIntFlag("smetSumWithoutRZ", true); }
bool setSmetSumWithoutRZ(bool value) { return writeIntFlag("smetSumWithoutRZ", value); }
bool getSmetWithoutActs() { return readIntFlag("smetWithoutActs", true); }
bool setSmetWithoutActs(bool value) { return writeIntFlag("smetWithoutActs", value); }
QString getPathExportDataCp() { return readValue("pathExportDataCp").toString(); }
bool setPathExportDataCp(const QString& path) { return writeValue("pathExportDataCp", path); }

int getEnabledFiletypesMode() { return readValue("enabledFiletypesMode", 0).toInt(); }
bool setEnabledFiletypesMode(int mode) { return writeValue("enabledFiletypesMode", mode); }
QStringList getEnabledFiletypes() { return readValue("enabledFiletypes").toStringList(); }
bool setEnabledFiletypes(const QStringList& types) { return writeValue("enabledFiletypes", types); }

unsigned int getBlockingMode() { return readValue("blockingMode", 0u).toUInt(); }
bool setBlockingMode(unsigned int mode) { return writeValue("blockingMode", mode); }

QString getHost() { return readValue("host").toString(); }
bool setHost(const QString& host) { return writeValue("host", host); }
int getPort() { return readValue("port", 25).toInt(); }
bool setPort(int port) { return writeValue("port", port); }
QString getLogin() { return readBase64Text("login"); }
bool setLogin(const QString& login) { return writeBase64Text("login", login); }
QString getPass() { return readBase64Text("pass"); }
bool setPass(const QString& pass) { return writeBase64Text("pass", pass); }
QString getAddress() { return readValue("address").toString(); }
bool setAddress(const QString& address) { return writeValue("address", address); }
int getSmtpAuthMode() { return readValue("smtp_auth_mode", 3).toInt(); }
bool setSmtpAuthMode(int mode) { return writeValue("smtp_auth_mode", mode); }
int getSmtpSecureMode() { return readValue("smtp_secure_mode", 1).toInt(); }
bool setSmtpSecureMode(int mode) { return writeValue("smtp_secure_mode", mode); }

int getMCount()
{
    const int count = readValue("m_count", 0).toInt();
    return count <= 0 ? 10 : count;
}

bool setMCount(int count) { return writeValue("m_count", count); }
QString getTestMail() { return readBase64Text("test_mail"); }
bool setTestMail(const QString& address) { return writeBase64Text("test_mail", address); }
bool getEnableCheckNotif() { return readValue("enable_check_notif", true).toBool(); }
bool setEnableCheckNotif(bool enable) { return writeValue("enable_check_notif", enable); }
QTime getCheckNotifTime() { return readValue("check_notif_time", QTime(1, 0)).toTime(); }
bool setCheckNotifTime(QTime time) { return writeValue("check_notif_time", time); }

bool isMailConfigured()
{
    return !getHost().isEmpty() && !getLogin().isEmpty() && !getPass().isEmpty()
           && !getAddress().isEmpty();
}

unsigned int getCheckSettings() { return readValue("check_settings", 3u).toUInt(); }
bool setCheckSettings(unsigned int settings) { return writeValue("check_settings", settings); }
QString getSpecCheckingStr() { return readValue("spec_checking_str").toString(); }

QList<qint64> getFinalStatuses()
{
    return Utils::splitToLongLongList(readValue("final_statuses").toString(), QStringLiteral(";"));
}

QString getWinnerReportAddress() { return readValue("winner_report_address").toString(); }
qint64 getWinnerCheckingUserId() { return readValue("winner_checking_user_id", 0).toLongLong(); }
qint64 getWinnerStatusId() { return readValue("winner_status_id", 0).toLongLong(); }

QString getWinnerImportantValue()
{
    return readValue("winner_important_value", QStringLiteral("5000000")).toString();
}

bool setWinnerImportantValue(const QString& value)
{
    return writeValue("winner_important_value", value);
}

bool getUseDomainAuth() { return readValue("use_domain_auth", false).toBool(); }
bool setUseDomainAuth(bool use) { return writeValue("use_domain_auth", use); }
QString getDomainName() { return readValue("domain_name").toString(); }
bool setDomainName(const QString& name) { return writeValue("domain_name", name); }
QString getDomainLogin() { return readValue("domain_login").toString(); }
bool setDomainLogin(const QString& login) { return writeValue("domain_login", login); }

// The earlier layout read this one back byte per character.
QString getDomainPassword()
{
    const QByteArray decoded = QByteArray::fromBase64(readValue("domain_password").toByteArray());
    return QString::fromLatin1(decoded.constData());
}

bool setDomainPassword(const QString& password)
{
    return writeBase64Text("domain_password", password);
}

bool getCreateWithUpdate() { return readValue("create_with_update", false).toBool(); }
bool setCreateWithUpdate(bool value) { return writeValue("create_with_update", value); }
bool getAutoSync() { return readValue("auto_sync", false).toBool(); }
bool setAutoSync(bool value) { return writeValue("auto_sync", value); }
QString getSyncTime() { return readValue("sync_time").toString(); }
bool setSyncTime(const QString& time) { return writeValue("sync_time", time); }

// Asked twice for every request: the registry file is read again only once
// it is another file or has changed, which costs one look at it instead of
// opening it.
bool getUseCommandLog()
{
    static QMutex mutex;
    static FileStamp readFrom;
    static bool use = true;
    const FileStamp now = FileStamp::of(Registry::iniPath(serverKeyPath()));
    QMutexLocker locker(&mutex);
    if (now.exists && now == readFrom)
        return use;
    use = readValue("use_command_log", true).toBool();
    // Taken before the read: a change made meanwhile is read next time.
    readFrom = now;
    return use;
}

QString getCommonBasePassword()
{
    return readValue("common_base_password", QStringLiteral("80637")).toString();
}

bool setCommonBasePassword(const QString& password)
{
    return writeValue("common_base_password", password);
}

QString getFilialsCompanyName()
{
    return readValue("filials_company_name", QStringLiteral("Орвин")).toString();
}

bool setFilialsCompanyName(const QString& name)
{
    return writeValue("filials_company_name", name);
}

int getFileIdleTimeoutMs() { return readPositive("file_idle_timeout_ms", 600000); }
int getSoapWaitMs() { return readPositive("soap_wait_ms", 30000); }

int getClientId() { return readValue("client_id", 0).toInt(); }
bool setClientId(int id) { return writeValue("client_id", id); }

QString getDocumentCodeMask() { return readValue("document_code_mask").toString(); }
bool setDocumentCodeMask(const QString& mask) { return writeValue("document_code_mask", mask); }
QString getDocumentCodeMaskMapped() { return readValue("document_code_mask_mapped").toString(); }

bool setDocumentCodeMaskMapped(const QString& mask)
{
    return writeValue("document_code_mask_mapped", mask);
}

void setServiceType(int type) { writeServiceValue("Type", type); }
void setServiceErrorControl(int errorControl) { writeServiceValue("ErrorControl", errorControl); }

QVariant readIniValue(const QString& group, const QString& key)
{
    QSettings settings(QStringLiteral("settings.ini"), QSettings::IniFormat);
    settings.beginGroup(group);
    const QVariant value = settings.value(key, QVariant());
    settings.endGroup();
    return value;
}

void writeIniValue(const QString& group, const QString& key, const QVariant& value)
{
    QSettings settings(QStringLiteral("settings.ini"), QSettings::IniFormat);
    settings.beginGroup(group);
    settings.setValue(key, value);
    settings.endGroup();
}

QVariant readIniValueSwapped(const QString& key, const QString& group)
{
    return readIniValue(group, key);
}

void writeIniValueSwapped(const QVariant& value, const QString& key, const QString& group)
{
    writeIniValue(group, key, value);
}

// Logins and the access journal
int getLoginTextMaxLength() { return readPositive("login_text_max_length", 256); }
int getLoginPasswordMaxLength() { return readPositive("login_password_max_length", 1024); }
int getJournalTextMaxLength() { return readPositive("journal_text_max_length", 4096); }
bool getDomainLoginTrustClient() { return readIntFlag("domain_login_trust_client", false); }
bool setDomainLoginTrustClient(bool trust) { return writeIntFlag("domain_login_trust_client", trust); }
bool getLdapAllowPlainBind() { return readIntFlag("ldap_allow_plain_bind", false); }
bool setLdapAllowPlainBind(bool allow) { return writeIntFlag("ldap_allow_plain_bind", allow); }
int getDomainBindMaxFailures() { return readPositive("domain_bind_max_failures", 5); }
int getDomainBindWindowMs() { return readPositive("domain_bind_window_ms", 15 * 60 * 1000); }
int getLoginThrottleMaxEntries() { return readPositive("login_throttle_max_entries", 10000); }
int getLdapTimeoutMs() { return readPositive("ldap_timeout_ms", 10000); }
int getLdapCheckThreads() { return readPositive("ldap_check_threads", 4); }

// Uploads on the file channel.
qint64 getUploadFreeSpaceReserveMb()
{
    const qint64 defaultMb = 512;
    bool ok = false;
    const qint64 value = readValue("upload_free_space_reserve_mb", defaultMb).toLongLong(&ok);
    return ok && value >= 0 ? value : defaultMb;
}

int getUploadsPerSession() { return readPositive("uploads_per_session", 4); }

// Requests as the XML readers see them
int getRequestMaxAttributes() { return readPositive("request_max_attributes", 256); }
int getRequestParseThreads() { return readPositive("request_parse_threads", 1); }

// Connection bounds
namespace {

const qint64 kMiB = 1024 * 1024;

} // namespace

// One request of the largest kind (64 MiB) always fits beside a few ordinary
// ones, and a channel full of half-sent frames stays well below the memory
// of a small server.
qint64 getCmdFrameBudgetBytes() { return readPositive("cmd_frame_budget_mib", 128) * kMiB; }
qint64 getFileFrameBudgetBytes() { return readPositive("file_frame_budget_mib", 128) * kMiB; }
// Four bodies of the largest size (16 MiB) at once.
qint64 getSoapRequestBudgetBytes() { return readPositive("soap_request_budget_mib", 64) * kMiB; }
// Four connections at their own bound of unread replies (64 MiB).
qint64 getCmdReplyBudgetBytes() { return readPositive("cmd_reply_budget_mib", 256) * kMiB; }
// 64 MiB in two minutes is about 4 Mbit/s: a slow link still makes it.
int getFrameTimeoutMs() { return readPositive("frame_timeout_ms", 120000); }
int getFileOpeningWaitMs() { return readPositive("file_opening_wait_ms", 30000); }
int getLoginWaitMs() { return readPositive("login_wait_ms", 30000); }
// With the file (256) and SOAP (32) connections and the files the service
// keeps open, the process stays within the usual limit of 1024 descriptors.
int getCmdMaxConnections() { return readPositive("cmd_max_connections", 512); }
// Room for a terminal server or a gateway many users share.
int getCmdMaxConnectionsPerPeer() { return readPositive("cmd_max_connections_per_peer", 64); }
int getFileMaxConnectionsPerPeer() { return readPositive("file_max_connections_per_peer", 32); }
int getSoapMaxConnectionsPerPeer() { return readPositive("soap_max_connections_per_peer", 8); }

// Writes whose outcome a client waits for.
// A queue that far behind is jammed; a client is better told than left hanging.
int getQueuedWriteReplyMs() { return readPositive("queued_write_reply_ms", 30000); }

// The document search of the file channel.
// The page the clients have always been sent.
int getFindPageSize() { return readPositive("find_page_size", 50); }

// The first administrator.
QString getFirstAdminLogin() { return readValue("first_admin_login", QStringLiteral("mirobal")).toString(); }
QString getFirstAdminPassword() { return readValue("first_admin_password", QString()).toString(); }
bool setFirstAdminLogin(const QString& login) { return writeValue("first_admin_login", login); }
bool setFirstAdminPassword(const QString& password) { return writeValue("first_admin_password", password); }
QString getBackupArchivePassword()
{
    return readValue("backup_archive_password", QStringLiteral("qemto")).toString();
}
bool setBackupArchivePassword(const QString& password) { return writeValue("backup_archive_password", password); }

// The mail scheduler and the mail thread.
int getMailDigestPeriodMs()
{
    const int period = readValue("mail_digest_period_ms", 0).toInt();
    return period > 0 ? period : getMCount() * 60000;
}
// An unreachable mail server must not hold a stop for the hours a long queue
// of letters would take.
int getMailStopDrainMs() { return readPositive("mail_stop_drain_ms", 60000); }

// The client bases.
QList<QPair<qint64, QString>> getBases()
{
    QSettings settings(QStringLiteral("settings.ini"), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("bases"));
    QMap<qint64, QString> byId;
    for (const QString& key : settings.childKeys()) {
        bool ok = false;
        const qint64 id = key.toLongLong(&ok);
        if (ok)
            byId.insert(id, settings.value(key).toString());
    }
    QList<QPair<qint64, QString>> bases;
    for (auto it = byId.cbegin(); it != byId.cend(); ++it)
        bases << qMakePair(it.key(), it.value());
    return bases;
}

} // namespace ServerSettings
