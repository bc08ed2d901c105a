/*
 * Gives typed access to the server's settings, each with a default from the kSettings table. Most
 * getters look their key up in one shared in-memory copy of the store's file, which is taken again
 * when the file's stamp changes, so a write through a setter is seen by a later read without any
 * call between them. The ports, the MySQL address and the folder acts flag live in g_cached
 * instead: loadCachedSettings() must run before their getters, and their setters update store and
 * cache together. The bases, the notify contact and the readIniValue() family go to ini files of
 * their own, opened at each call.
 */
#include "serversettings.h"

#include "registry.h"
#include "settingslist.h"
#include "texts.h"
#include "utils.h"
#include "zimpath.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QSettings>

#include <sys/stat.h>
#include <time.h>

namespace {

// Loaded once per process by loadCachedSettings().
struct CachedSettings
{
    // The numbers are 0 until loadCachedSettings() or a setter fills them, so a getter called too
    // early returns port 0 and not the default from the table.
    int cmdPort = 0;
    int dataPort = 0;
    int soapPort = 0;
    QString mySqlIp;
    int mySqlPort = 0;
    bool showFolderActs = false;
};

// An edit of the store made by hand does not reach these values: the getters return them without a
// look at the file, and they change only in loadCachedSettings() and in the setters that go
// through writeCached().
CachedSettings g_cached;

// Hours run from 00 to 23, as the format has no AM/PM mark: five past nine in the evening is
// "21:05". Reading and writing share the format, so a written time reads back to the minute and
// its seconds are lost.
const char* const kTimeTextFormat = "hh:mm";

// What tells a file's versions apart: another file by that name, another
// size or another change time.
struct FileStamp
{
    // Stays false when the file could not be looked at. Two such stamps compare equal, which is
    // why StoreCopy::value() tests this flag by itself before it compares.
    bool exists = false;
    QString path;
    dev_t device = 0;
    // A file put in place by a rename can have the size of the old one, but it is another inode,
    // so the replacement shows.
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    // The modification time can be set back by a program that copies or restores files; the change
    // time is set by the kernel at each such step, so both are kept.
    timespec changed{};

    // Takes the stamp with one stat() call and without opening the file, which is what makes a
    // look at each read affordable.
    static FileStamp of(const QString& path)
    {
        FileStamp stamp;
        struct stat status;
        // Any failure ends here, a missing file as well as a directory that may not be searched.
        // The empty stamp returned then makes StoreCopy open the store at each read until stat()
        // succeeds.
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
        // timespec has no comparison of its own, so seconds and nanoseconds are compared one by
        // one. The nanoseconds matter: two writes within one second differ in them alone when the
        // size stays the same.
        return exists == other.exists && path == other.path && device == other.device && inode == other.inode
               && size == other.size && modified.tv_sec == other.modified.tv_sec
               && modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec
               && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// Both Registry::open() and Registry::iniPath() are given this path. They must get the same one,
// or StoreCopy would watch the stamp of one file while it reads the values of another.
QString serverKeyPath()
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\") + g_serviceName;
}

// The service's own entry, apart from the server's settings: writeServiceValue() writes here, and
// nothing written here is seen by readValue().
QString serviceKeyPath()
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\") + g_serviceName;
}

// The caller owns the returned object and gets a new one at each call, so no QSettings object is
// shared between threads or kept open between calls.
std::unique_ptr<QSettings> openServerSettings()
{
    return Registry::open(serverKeyPath());
}

using Setting = SettingInfo;
using SettingsList::indexOf;
using SettingsList::kSettings;

// The getters name their setting here; a key missing from the list fails
// the build.
constexpr const Setting& kCmdPortSetting = kSettings[indexOf("cmd_port")];
constexpr const Setting& kDataPortSetting = kSettings[indexOf("data_port")];
constexpr const Setting& kSoapPortSetting = kSettings[indexOf("soap_port")];
constexpr const Setting& kMySqlIPSetting = kSettings[indexOf("mySql_IP")];
constexpr const Setting& kMySqlPortSetting = kSettings[indexOf("mySql_Port")];
constexpr const Setting& kCommonBasePasswordSetting = kSettings[indexOf("common_base_password")];
constexpr const Setting& kClientIdSetting = kSettings[indexOf("client_id")];
constexpr const Setting& kFilialsCompanyNameSetting = kSettings[indexOf("filials_company_name")];
constexpr const Setting& kCmdMaxConnectionsSetting = kSettings[indexOf("cmd_max_connections")];
constexpr const Setting& kCmdMaxConnectionsPerPeerSetting = kSettings[indexOf("cmd_max_connections_per_peer")];
constexpr const Setting& kCmdMaxConnectionsPerUserSetting = kSettings[indexOf("cmd_max_connections_per_user")];
constexpr const Setting& kFileMaxConnectionsPerPeerSetting = kSettings[indexOf("file_max_connections_per_peer")];
constexpr const Setting& kFileMaxConnectionsPerUserSetting = kSettings[indexOf("file_max_connections_per_user")];
constexpr const Setting& kSoapMaxConnectionsPerPeerSetting = kSettings[indexOf("soap_max_connections_per_peer")];
constexpr const Setting& kCmdFrameBudgetMibSetting = kSettings[indexOf("cmd_frame_budget_mib")];
constexpr const Setting& kFileFrameBudgetMibSetting = kSettings[indexOf("file_frame_budget_mib")];
constexpr const Setting& kSoapRequestBudgetMibSetting = kSettings[indexOf("soap_request_budget_mib")];
constexpr const Setting& kSoapSpoolBudgetMibSetting = kSettings[indexOf("soap_spool_budget_mib")];
constexpr const Setting& kCmdReplyBudgetMibSetting = kSettings[indexOf("cmd_reply_budget_mib")];
constexpr const Setting& kFrameTimeoutMsSetting = kSettings[indexOf("frame_timeout_ms")];
constexpr const Setting& kLoginWaitMsSetting = kSettings[indexOf("login_wait_ms")];
constexpr const Setting& kFileOpeningWaitMsSetting = kSettings[indexOf("file_opening_wait_ms")];
constexpr const Setting& kFileIdleTimeoutMsSetting = kSettings[indexOf("file_idle_timeout_ms")];
constexpr const Setting& kSoapWaitMsSetting = kSettings[indexOf("soap_wait_ms")];
constexpr const Setting& kRequestMaxAttributesSetting = kSettings[indexOf("request_max_attributes")];
constexpr const Setting& kRequestMaxNodesSetting = kSettings[indexOf("request_max_nodes")];
constexpr const Setting& kRequestParseThreadsSetting = kSettings[indexOf("request_parse_threads")];
constexpr const Setting& kQueuedWriteReplyMsSetting = kSettings[indexOf("queued_write_reply_ms")];
constexpr const Setting& kFindPageSizeSetting = kSettings[indexOf("find_page_size")];
constexpr const Setting& kUploadFreeSpaceReserveMbSetting = kSettings[indexOf("upload_free_space_reserve_mb")];
constexpr const Setting& kUploadsPerSessionSetting = kSettings[indexOf("uploads_per_session")];
constexpr const Setting& kFirstAdminLoginSetting = kSettings[indexOf("first_admin_login")];
constexpr const Setting& kFirstAdminPasswordSetting = kSettings[indexOf("first_admin_password")];
constexpr const Setting& kLoginTextMaxLengthSetting = kSettings[indexOf("login_text_max_length")];
constexpr const Setting& kLoginPasswordMaxLengthSetting = kSettings[indexOf("login_password_max_length")];
constexpr const Setting& kLoginThrottleMaxEntriesSetting = kSettings[indexOf("login_throttle_max_entries")];
constexpr const Setting& kUseDomainAuthSetting = kSettings[indexOf("use_domain_auth")];
constexpr const Setting& kDomainNameSetting = kSettings[indexOf("domain_name")];
constexpr const Setting& kDomainLoginSetting = kSettings[indexOf("domain_login")];
constexpr const Setting& kDomainPasswordSetting = kSettings[indexOf("domain_password")];
constexpr const Setting& kDomainLoginTrustClientSetting = kSettings[indexOf("domain_login_trust_client")];
constexpr const Setting& kLdapAllowPlainBindSetting = kSettings[indexOf("ldap_allow_plain_bind")];
constexpr const Setting& kDomainBindMaxFailuresSetting = kSettings[indexOf("domain_bind_max_failures")];
constexpr const Setting& kDomainBindWindowMsSetting = kSettings[indexOf("domain_bind_window_ms")];
constexpr const Setting& kLdapTimeoutMsSetting = kSettings[indexOf("ldap_timeout_ms")];
constexpr const Setting& kLdapCheckThreadsSetting = kSettings[indexOf("ldap_check_threads")];
constexpr const Setting& kAutoSyncSetting = kSettings[indexOf("auto_sync")];
constexpr const Setting& kSyncTimeSetting = kSettings[indexOf("sync_time")];
constexpr const Setting& kCreateWithUpdateSetting = kSettings[indexOf("create_with_update")];
constexpr const Setting& kUseBackupTimeSetting = kSettings[indexOf("useBackupTime")];
constexpr const Setting& kBackupTimeSetting = kSettings[indexOf("backupTime")];
constexpr const Setting& kBackupPathSetting = kSettings[indexOf("backupPath")];
constexpr const Setting& kDayCountForStoringSetting = kSettings[indexOf("dayCountForStoring")];
constexpr const Setting& kBackupArchivePasswordSetting = kSettings[indexOf("backup_archive_password")];
constexpr const Setting& kBackupStopWaitMsSetting = kSettings[indexOf("backup_stop_wait_ms")];
constexpr const Setting& kDayCountForAccessHistorySetting = kSettings[indexOf("dayCountForAccessHistory")];
constexpr const Setting& kJournalTextMaxLengthSetting = kSettings[indexOf("journal_text_max_length")];
constexpr const Setting& kUseCommandLogSetting = kSettings[indexOf("use_command_log")];
constexpr const Setting& kPeerEntriesPerSecondSetting = kSettings[indexOf("peer_entries_per_second")];
constexpr const Setting& kHostSetting = kSettings[indexOf("host")];
constexpr const Setting& kPortSetting = kSettings[indexOf("port")];
constexpr const Setting& kLoginSetting = kSettings[indexOf("login")];
constexpr const Setting& kPassSetting = kSettings[indexOf("pass")];
constexpr const Setting& kAddressSetting = kSettings[indexOf("address")];
constexpr const Setting& kSmtpAuthModeSetting = kSettings[indexOf("smtp_auth_mode")];
constexpr const Setting& kSmtpSecureModeSetting = kSettings[indexOf("smtp_secure_mode")];
constexpr const Setting& kTestMailSetting = kSettings[indexOf("test_mail")];
constexpr const Setting& kMCountSetting = kSettings[indexOf("m_count")];
constexpr const Setting& kMailDigestPeriodMsSetting = kSettings[indexOf("mail_digest_period_ms")];
constexpr const Setting& kMailStopDrainMsSetting = kSettings[indexOf("mail_stop_drain_ms")];
constexpr const Setting& kEnableCheckNotifSetting = kSettings[indexOf("enable_check_notif")];
constexpr const Setting& kCheckNotifTimeSetting = kSettings[indexOf("check_notif_time")];
constexpr const Setting& kWinnerReportAddressSetting = kSettings[indexOf("winner_report_address")];
constexpr const Setting& kWinnerCheckingUserIdSetting = kSettings[indexOf("winner_checking_user_id")];
constexpr const Setting& kWinnerStatusIdSetting = kSettings[indexOf("winner_status_id")];
constexpr const Setting& kWinnerImportantValueSetting = kSettings[indexOf("winner_important_value")];
constexpr const Setting& kShowFolderActsSetting = kSettings[indexOf("show_folder_acts")];
constexpr const Setting& kCheckSettingsSetting = kSettings[indexOf("check_settings")];
constexpr const Setting& kBlockingModeSetting = kSettings[indexOf("blockingMode")];
constexpr const Setting& kSpecCheckingStrSetting = kSettings[indexOf("spec_checking_str")];
constexpr const Setting& kFinalStatusesSetting = kSettings[indexOf("final_statuses")];
constexpr const Setting& kEnabledFiletypesModeSetting = kSettings[indexOf("enabledFiletypesMode")];
constexpr const Setting& kEnabledFiletypesSetting = kSettings[indexOf("enabledFiletypes")];
constexpr const Setting& kDocumentCodeMaskSetting = kSettings[indexOf("document_code_mask")];
constexpr const Setting& kDocumentCodeMaskMappedSetting = kSettings[indexOf("document_code_mask_mapped")];
constexpr const Setting& kSmetSumWithoutNdsSetting = kSettings[indexOf("smetSumWithoutNds")];
constexpr const Setting& kSmetSumWithoutRZSetting = kSettings[indexOf("smetSumWithoutRZ")];
constexpr const Setting& kSmetWithoutActsSetting = kSettings[indexOf("smetWithoutActs")];
constexpr const Setting& kPathExportDataCpSetting = kSettings[indexOf("pathExportDataCp")];
// The second argument of indexOf() is the group. The key is empty here because the group has no
// fixed keys: getBases() takes the group name from this entry and finds the keys, which are the
// ids, in the file.
constexpr const Setting& kBasesSetting = kSettings[indexOf("", "bases")];
// The two notify settings belong to a group in a file of their own and must be read with
// readNotifyValue(). readValue() looks up the key alone, without the group, in the server's store.
constexpr const Setting& kNotifyEmailSetting = kSettings[indexOf("email", "notify")];
constexpr const Setting& kNotifyPhoneSetting = kSettings[indexOf("phone", "notify")];

QString defaultText(const Setting& setting)
{
    return QString::fromUtf8(setting.defaultText);
}

// The table keeps defaults as text, and a text that is no whole number gives 0. The default of a
// flag must therefore be written as a number: "true" would count as 0, and so as false, in
// readFlag().
int defaultInt(const Setting& setting)
{
    return QByteArray(setting.defaultText).toInt();
}

// Every setting is read from one copy of the store's file, taken again once
// it is another file or has changed: a request reads several (each login of a
// flood does), and a look at the file costs a tenth of opening it.
class StoreCopy
{
public:
    // Returns the stored value, or defaultValue when the key is absent. A key stored with an empty
    // value is present, so the empty value is returned and not the default. The file is looked at
    // before the lock is taken, so threads wait for each other only over the copy itself.
    QVariant value(const QString& key, const QVariant& defaultValue)
    {
        const FileStamp now = FileStamp::of(Registry::iniPath(serverKeyPath()));
        QMutexLocker locker(&m_mutex);
        // The copy is used again only when all three hold: the file exists, its stamp is the one
        // the copy was read under, and that stamp was already old at the time. A thread that comes
        // with an older stamp than the one kept merely causes one more read.
        if (!now.exists || !(now == m_readFrom) || m_recent) {
            const auto settings = openServerSettings();
            // Without this a key deleted from the file would live on in the copy, and its setting
            // would never return to the default.
            m_values.clear();
            for (const QString& stored : settings->allKeys())
                m_values.insert(stored, settings->value(stored));
            // Taken before the read: a change made meanwhile is read next time.
            m_readFrom = now;
            // Judged once, at the read. With a change at second 100, reads at 101 and 102 leave
            // this true; the look at 103 reads the file once more and sets it to false, and from
            // then on the copy serves until the stamp differs.
            m_recent = changedLately(now);
        }
        // The lock is still held while the value is copied out, so another thread cannot clear the
        // table in the middle of the lookup.
        return m_values.value(key, defaultValue);
    }

private:
    static constexpr qint64 kStampTickSeconds = 2;

    // A file system stamps a change to the tick of its clock (a few
    // milliseconds, two seconds on some): a second change of the same size
    // within the tick of the first keeps its stamp. The copy of a file
    // changed so lately is read again at each look, until the file is older.
    static bool changedLately(const FileStamp& stamp)
    {
        // The wall clock is needed here and not a monotonic one, because file stamps are wall
        // clock times too.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Whole seconds are compared, which errs towards reading again: a difference of 3 or more
        // means that over 2 real seconds have passed. A change time in the future, after the clock
        // was set back, gives a negative difference and so counts as recent as well.
        return now.tv_sec - stamp.changed.tv_sec <= kStampTickSeconds;
    }

    // Guards the three members below. They describe one read of the file and must change together,
    // or a new stamp would stand beside old values.
    QMutex m_mutex;
    FileStamp m_readFrom;
    // True when the copy was read so soon after the change that an equal stamp does not prove it
    // current.
    bool m_recent = false;
    QHash<QString, QVariant> m_values;
};

// The one copy is created at the first call, and C++ makes that creation happen once even when
// several threads arrive together. Leaving out defaultValue gives an invalid QVariant for an
// absent key, which converts to an empty text or an empty list.
QVariant readValue(const Setting& setting, const QVariant& defaultValue = QVariant())
{
    static StoreCopy store;
    return store.value(QLatin1String(setting.key), defaultValue);
}

// The default stands in only for an absent key. A stored text that is no number reads as 0, and
// negative numbers pass through; readPositive() and readNonNegative() are for settings where that
// must not happen.
int readInt(const Setting& setting)
{
    return readValue(setting, defaultInt(setting)).toInt();
}

// A stored value of 0 or less, or no number, reads as the default.
int readPositive(const Setting& setting)
{
    // An unreadable number arrives from readInt() as 0, so the one comparison covers both cases:
    // "abc", "0" and "-5" all give the default. A timeout or limit read this way cannot be
    // switched off by storing 0.
    const int value = readInt(setting);
    return value > 0 ? value : defaultInt(setting);
}

// For counts where 0 means something of its own (no days kept but today):
// a stored value below 0, or no number, reads as the default. A hand-edited
// -1 must not read as a count that deletes what the default would keep.
int readNonNegative(const Setting& setting)
{
    bool number = false;
    // The flag is needed because toInt() gives 0 for a text that is no number, and 0 is a valid
    // count here. Stored "0" gives 0, while "abc" and "-1" give the default.
    const int value = readValue(setting, defaultInt(setting)).toInt(&number);
    return number && value >= 0 ? value : defaultInt(setting);
}

// An empty default stays no value at all: a list read from it is empty.
QString readText(const Setting& setting)
{
    const QString fallback = defaultText(setting);
    return readValue(setting, fallback.isEmpty() ? QVariant() : QVariant(fallback)).toString();
}

// Stored as true/false or 1/0.
bool readFlag(const Setting& setting)
{
    // QVariant takes an empty text, "0" and "false" as false and other texts as true, so a stored
    // 2 is true here but false in readIntFlag().
    return readValue(setting, defaultInt(setting) != 0).toBool();
}

// Goes past StoreCopy straight to the store. The shared copy is not touched: the write changes the
// file's stamp, and the next read notices that.
bool writeValue(const Setting& setting, const QVariant& value)
{
    auto settings = openServerSettings();
    settings->setValue(QLatin1String(setting.key), value);
    // Without sync() the value could still wait in memory when status() is asked, and a full disk
    // or a missing permission would go unreported.
    settings->sync();
    return settings->status() == QSettings::NoError;
}

// Int flags are stored as 0 or 1; only a stored 1 reads as true.
bool readIntFlag(const Setting& setting)
{
    // A flag stored as the word true is no number, reads as 0 and so counts as false here.
    // Settings that may hold words need readFlag().
    return readInt(setting) == 1;
}

bool writeIntFlag(const Setting& setting, bool value)
{
    return writeValue(setting, value ? 1 : 0);
}

// Texts kept as Base64 of their UTF-8 bytes, read up to the first zero byte.
QString readBase64Text(const Setting& setting)
{
    // An absent key gives an empty text, since no default is passed and the table's default text
    // is not consulted.
    const QByteArray decoded = QByteArray::fromBase64(readValue(setting).toString().toUtf8());
    return QString::fromUtf8(decoded.constData());
}

bool writeBase64Text(const Setting& setting, const QString& text)
{
    // The text "user" is stored as "dXNlcg==". This is an encoding and no encryption: whoever can
    // read the store can read the text.
    return writeValue(setting, text.toUtf8().toBase64());
}

QString defaultBackupPath()
{
    return QDir(zimPath::getPath(zimPath::BackupDir)).absolutePath();
}

// Writes first; the cached copy follows only a successful write.
template <typename T>
bool writeCached(const Setting& setting, const T& value, T& cached, const QVariant& stored)
{
    if (!writeValue(setting, stored))
        return false;
    cached = value;
    return true;
}

void writeServiceValue(const char* key, int value)
{
    // The two callers pass fixed key names that are not in the kSettings table, so this takes a
    // bare key and not a Setting.
    auto settings = Registry::open(serviceKeyPath());
    settings->setValue(QLatin1String(key), value);
    settings->sync();
}

} // namespace

namespace ServerSettings {

// Reads the store directly and not through StoreCopy. A call made later replaces all six values
// with what the store holds then.
void loadCachedSettings()
{
    auto settings = openServerSettings();
    // The default is handed over as text, just as an ini file holds its values, so one conversion
    // serves both. It replaces an absent key only: a stored port that is no number becomes 0.
    const auto readCached = [&settings](const Setting& setting) {
        return settings->value(QLatin1String(setting.key), defaultText(setting));
    };
    g_cached.cmdPort = readCached(kCmdPortSetting).toInt();
    g_cached.dataPort = readCached(kDataPortSetting).toInt();
    g_cached.soapPort = readCached(kSoapPortSetting).toInt();
    g_cached.mySqlIp = readCached(kMySqlIPSetting).toString();
    g_cached.mySqlPort = readCached(kMySqlPortSetting).toInt();
    g_cached.showFolderActs = readCached(kShowFolderActsSetting).toInt() == 1;
}

int getCmdPort() { return g_cached.cmdPort; }

bool getStoredText(const QString& key, QString* text)
{
    // Takes any key by name, so it can tell a key that is absent from one stored empty, which the
    // getters with their defaults cannot. On false, text is left as it was; on true it is written
    // without a null check, so it must point to a string.
    auto settings = openServerSettings();
    if (!settings->contains(key))
        return false;
    const QVariant value = settings->value(key);
    // A text with a comma reads back as a list.
    *text = value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(','))
                                                  : value.toString();
    return true;
}
int getDataPort() { return g_cached.dataPort; }
int getSoapPort() { return g_cached.soapPort; }
QString getMySqlIp() { return g_cached.mySqlIp; }
int getMySqlPort() { return g_cached.mySqlPort; }
bool getShowFolderActs() { return g_cached.showFolderActs; }

// The port is passed twice, once as the value for the cache and once as the form to store. The two
// are the same here but differ in setShowFolderActs().
bool setCmdPort(int port) { return writeCached(kCmdPortSetting, port, g_cached.cmdPort, port); }
bool setDataPort(int port) { return writeCached(kDataPortSetting, port, g_cached.dataPort, port); }
bool setSoapPort(int port) { return writeCached(kSoapPortSetting, port, g_cached.soapPort, port); }
bool setMySqlIp(const QString& ip) { return writeCached(kMySqlIPSetting, ip, g_cached.mySqlIp, ip); }
bool setMySqlPort(int port) { return writeCached(kMySqlPortSetting, port, g_cached.mySqlPort, port); }

bool setShowFolderActs(bool show)
{
    // The cache keeps a bool while the store gets 1 or 0, the form that loadCachedSettings()
    // compares with 1.
    return writeCached(kShowFolderActsSetting, show, g_cached.showFolderActs, show ? 1 : 0);
}

bool getUseBackupTime() { return readIntFlag(kUseBackupTimeSetting); }
bool setUseBackupTime(bool use) { return writeIntFlag(kUseBackupTimeSetting, use); }

QTime getBackupTime()
{
    // A stored text that does not fit the format, such as "9.30", gives an invalid QTime and not
    // the default, so a caller has to be ready for isValid() being false.
    return QTime::fromString(readText(kBackupTimeSetting), QLatin1String(kTimeTextFormat));
}

bool setBackupTime(QTime time)
{
    return writeValue(kBackupTimeSetting, time.toString(QLatin1String(kTimeTextFormat)));
}

int getDayCountForStoring() { return readNonNegative(kDayCountForStoringSetting); }
bool setDayCountForStoring(int days) { return writeValue(kDayCountForStoringSetting, days); }

QString getBackupPath()
{
    const QString path = readText(kBackupPathSetting);
    // Covers both an absent key and one stored empty.
    return path.isEmpty() ? defaultBackupPath() : path;
}

// The path goes in and out: an empty one is replaced by the default directory, and the caller
// finds in its own variable what was stored. From then on that directory is fixed in the store as
// an explicit path.
bool setBackupPath(QString& path)
{
    if (path.isEmpty())
        path = defaultBackupPath();
    return writeValue(kBackupPathSetting, path);
}

int getDayCountForAccessHistory() { return readNonNegative(kDayCountForAccessHistorySetting); }
bool setDayCountForAccessHistory(int days) { return writeValue(kDayCountForAccessHistorySetting, days); }

bool getSmetSumWithoutNds() { return readIntFlag(kSmetSumWithoutNdsSetting); }
bool setSmetSumWithoutNds(bool value) { return writeIntFlag(kSmetSumWithoutNdsSetting, value); }
bool getSmetSumWithoutRZ() { return readIntFlag(kSmetSumWithoutRZSetting); }
bool setSmetSumWithoutRZ(bool value) { return writeIntFlag(kSmetSumWithoutRZSetting, value); }
bool getSmetWithoutActs() { return readIntFlag(kSmetWithoutActsSetting); }
bool setSmetWithoutActs(bool value) { return writeIntFlag(kSmetWithoutActsSetting, value); }
QString getPathExportDataCp() { return readText(kPathExportDataCpSetting); }
bool setPathExportDataCp(const QString& path) { return writeValue(kPathExportDataCpSetting, path); }

int getEnabledFiletypesMode() { return readInt(kEnabledFiletypesModeSetting); }
bool setEnabledFiletypesMode(int mode) { return writeValue(kEnabledFiletypesModeSetting, mode); }
// QSettings may give a list of one type back as a plain string; toStringList() turns that into a
// list of one again.
QStringList getEnabledFiletypes() { return readValue(kEnabledFiletypesSetting).toStringList(); }
bool setEnabledFiletypes(const QStringList& types) { return writeValue(kEnabledFiletypesSetting, types); }

unsigned int getBlockingMode()
{
    // Read as unsigned and not through readInt(), so that the top bit can be used: the text
    // "4294967295" does not fit an int and would come back as 0.
    return readValue(kBlockingModeSetting, defaultInt(kBlockingModeSetting)).toUInt();
}
bool setBlockingMode(unsigned int mode) { return writeValue(kBlockingModeSetting, mode); }

QString getHost() { return readText(kHostSetting); }
bool setHost(const QString& host) { return writeValue(kHostSetting, host); }
int getPort() { return readInt(kPortSetting); }
bool setPort(int port) { return writeValue(kPortSetting, port); }
QString getLogin() { return readBase64Text(kLoginSetting); }
bool setLogin(const QString& login) { return writeBase64Text(kLoginSetting, login); }
QString getPass() { return readBase64Text(kPassSetting); }
bool setPass(const QString& pass) { return writeBase64Text(kPassSetting, pass); }
QString getAddress() { return readText(kAddressSetting); }
bool setAddress(const QString& address) { return writeValue(kAddressSetting, address); }
int getSmtpAuthMode() { return readInt(kSmtpAuthModeSetting); }
bool setSmtpAuthMode(int mode) { return writeValue(kSmtpAuthModeSetting, mode); }
int getSmtpSecureMode() { return readInt(kSmtpSecureModeSetting); }
bool setSmtpSecureMode(int mode) { return writeValue(kSmtpSecureModeSetting, mode); }

int getMCount()
{
    // Never 0 or less, which getMailDigestPeriodMs() relies on when it derives its period from
    // this count.
    return readPositive(kMCountSetting);
}

bool setMCount(int count) { return writeValue(kMCountSetting, count); }
QString getTestMail() { return readBase64Text(kTestMailSetting); }
bool setTestMail(const QString& address) { return writeBase64Text(kTestMailSetting, address); }
bool getEnableCheckNotif() { return readFlag(kEnableCheckNotifSetting); }
bool setEnableCheckNotif(bool enable) { return writeIntFlag(kEnableCheckNotifSetting, enable); }

// Read as text "hh:mm" or as the serialised time that earlier versions wrote.
QTime getCheckNotifTime()
{
    // The fallback is used only for an absent key. A stored value that converts to no time gives
    // an invalid QTime.
    const QTime fallback = QTime::fromString(defaultText(kCheckNotifTimeSetting), QLatin1String(kTimeTextFormat));
    return readValue(kCheckNotifTimeSetting, fallback).toTime();
}

bool setCheckNotifTime(QTime time)
{
    return writeValue(kCheckNotifTimeSetting, time.toString(QLatin1String(kTimeTextFormat)));
}

// Asks whether the four texts are there, not whether they work. The port and the two SMTP modes
// are left out of the check. Login and password are tested after decoding, so a value that decodes
// to nothing counts as missing.
bool isMailConfigured()
{
    return !getHost().isEmpty() && !getLogin().isEmpty() && !getPass().isEmpty()
           && !getAddress().isEmpty();
}

unsigned int getCheckSettings()
{
    return readValue(kCheckSettingsSetting, defaultInt(kCheckSettingsSetting)).toUInt();
}
bool setCheckSettings(unsigned int settings) { return writeValue(kCheckSettingsSetting, settings); }
QString getSpecCheckingStr() { return readText(kSpecCheckingStrSetting); }

QList<qint64> getFinalStatuses()
{
    return Utils::splitToLongLongList(readText(kFinalStatusesSetting), QStringLiteral(";"));
}

QString getWinnerReportAddress() { return readText(kWinnerReportAddressSetting); }
qint64 getWinnerCheckingUserId()
{
    // Ids are 64-bit, so readInt() would not do: an id above 2147483647 would not survive it. The
    // default still passes through an int and has to fit one.
    return readValue(kWinnerCheckingUserIdSetting, defaultInt(kWinnerCheckingUserIdSetting)).toLongLong();
}

qint64 getWinnerStatusId()
{
    return readValue(kWinnerStatusIdSetting, defaultInt(kWinnerStatusIdSetting)).toLongLong();
}

QString getWinnerImportantValue()
{
    return readText(kWinnerImportantValueSetting);
}

bool setWinnerImportantValue(const QString& value)
{
    return writeValue(kWinnerImportantValueSetting, value);
}

// The readers and writers of this flag differ on purpose of form: the setter stores 1 or 0, and
// the getter accepts those as well as true and false.
bool getUseDomainAuth() { return readFlag(kUseDomainAuthSetting); }
bool setUseDomainAuth(bool use) { return writeIntFlag(kUseDomainAuthSetting, use); }
QString getDomainName() { return readText(kDomainNameSetting); }
bool setDomainName(const QString& name) { return writeValue(kDomainNameSetting, name); }
QString getDomainLogin() { return readText(kDomainLoginSetting); }
bool setDomainLogin(const QString& login) { return writeValue(kDomainLoginSetting, login); }

// The earlier layout read this one back byte per character.
QString getDomainPassword()
{
    const QByteArray decoded = QByteArray::fromBase64(readValue(kDomainPasswordSetting).toByteArray());
    return QString::fromLatin1(decoded.constData());
}

bool setDomainPassword(const QString& password)
{
    return writeBase64Text(kDomainPasswordSetting, password);
}

bool getCreateWithUpdate() { return readFlag(kCreateWithUpdateSetting); }
bool setCreateWithUpdate(bool value) { return writeIntFlag(kCreateWithUpdateSetting, value); }
bool getAutoSync() { return readFlag(kAutoSyncSetting); }
bool setAutoSync(bool value) { return writeIntFlag(kAutoSyncSetting, value); }
QString getSyncTime() { return readText(kSyncTimeSetting); }
bool setSyncTime(const QString& time) { return writeValue(kSyncTimeSetting, time); }

// Asked twice for every request.
bool getUseCommandLog()
{
    return readFlag(kUseCommandLogSetting);
}

QString getCommonBasePassword()
{
    return readText(kCommonBasePasswordSetting);
}

bool setCommonBasePassword(const QString& password)
{
    return writeValue(kCommonBasePasswordSetting, password);
}

QString getFilialsCompanyName()
{
    return readText(kFilialsCompanyNameSetting);
}

bool setFilialsCompanyName(const QString& name)
{
    return writeValue(kFilialsCompanyNameSetting, name);
}

int getFileIdleTimeoutMs() { return readPositive(kFileIdleTimeoutMsSetting); }
int getSoapWaitMs() { return readPositive(kSoapWaitMsSetting); }

int getClientId() { return readInt(kClientIdSetting); }
bool setClientId(int id) { return writeValue(kClientIdSetting, id); }

QString getDocumentCodeMask() { return readText(kDocumentCodeMaskSetting); }
bool setDocumentCodeMask(const QString& mask) { return writeValue(kDocumentCodeMaskSetting, mask); }
// Asked for every new document, tens of thousands of times by one copy.
QString getDocumentCodeMaskMapped()
{
    return readText(kDocumentCodeMaskMappedSetting);
}

bool setDocumentCodeMaskMapped(const QString& mask)
{
    return writeValue(kDocumentCodeMaskMappedSetting, mask);
}

void setServiceType(int type) { writeServiceValue("Type", type); }
void setServiceErrorControl(int errorControl) { writeServiceValue("ErrorControl", errorControl); }

QVariant readIniValue(const QString& group, const QString& key)
{
    // The name is relative, so the file is looked for in the process's current directory: a change
    // of that directory changes which file is meant. An absent key gives an invalid QVariant.
    QSettings settings(QStringLiteral("settings.ini"), QSettings::IniFormat);
    settings.beginGroup(group);
    const QVariant value = settings.value(key, QVariant());
    settings.endGroup();
    return value;
}

void writeIniValue(const QString& group, const QString& key, const QVariant& value)
{
    // There is no sync() here: the value is written out when the QSettings object is destroyed at
    // the end of the function, and a failure is not reported to the caller.
    QSettings settings(QStringLiteral("settings.ini"), QSettings::IniFormat);
    settings.beginGroup(group);
    settings.setValue(key, value);
    settings.endGroup();
}

// Only the order of the arguments differs from readIniValue(). Both are QStrings, so the compiler
// does not notice a call that mixes the two functions up.
QVariant readIniValueSwapped(const QString& key, const QString& group)
{
    return readIniValue(group, key);
}

void writeIniValueSwapped(const QVariant& value, const QString& key, const QString& group)
{
    writeIniValue(group, key, value);
}

// Logins and the access journal
int getLoginTextMaxLength() { return readPositive(kLoginTextMaxLengthSetting); }
int getLoginPasswordMaxLength() { return readPositive(kLoginPasswordMaxLengthSetting); }
int getJournalTextMaxLength() { return readPositive(kJournalTextMaxLengthSetting); }
int getPeerEntriesPerSecond() { return readPositive(kPeerEntriesPerSecondSetting); }
// Read strictly: only a stored 1 turns this on, while the word true leaves it off. The same holds
// for getLdapAllowPlainBind(), unlike getUseDomainAuth(), which accepts the word.
bool getDomainLoginTrustClient() { return readIntFlag(kDomainLoginTrustClientSetting); }
bool setDomainLoginTrustClient(bool trust) { return writeIntFlag(kDomainLoginTrustClientSetting, trust); }
bool getLdapAllowPlainBind() { return readIntFlag(kLdapAllowPlainBindSetting); }
bool setLdapAllowPlainBind(bool allow) { return writeIntFlag(kLdapAllowPlainBindSetting, allow); }
int getDomainBindMaxFailures() { return readPositive(kDomainBindMaxFailuresSetting); }
int getDomainBindWindowMs() { return readPositive(kDomainBindWindowMsSetting); }
int getLoginThrottleMaxEntries() { return readPositive(kLoginThrottleMaxEntriesSetting); }
int getLdapTimeoutMs() { return readPositive(kLdapTimeoutMsSetting); }
int getLdapCheckThreads() { return readPositive(kLdapCheckThreadsSetting); }

// Uploads on the file channel.
qint64 getUploadFreeSpaceReserveMb()
{
    // The 64-bit counterpart of readNonNegative(): 0 is kept as a reserve of nothing, while a
    // negative number or a text that is no number gives the default.
    const qint64 defaultMb = defaultInt(kUploadFreeSpaceReserveMbSetting);
    bool ok = false;
    const qint64 value = readValue(kUploadFreeSpaceReserveMbSetting, defaultMb).toLongLong(&ok);
    return ok && value >= 0 ? value : defaultMb;
}

int getUploadsPerSession() { return readPositive(kUploadsPerSessionSetting); }

// Requests as the XML readers see them
int getRequestMaxAttributes() { return readPositive(kRequestMaxAttributesSetting); }
int getRequestMaxNodes() { return readPositive(kRequestMaxNodesSetting); }
int getRequestParseThreads() { return readPositive(kRequestParseThreadsSetting); }

// Connection bounds
namespace {

// The 64-bit type makes the products below 64-bit too. A budget of 2048 MiB is 2147483648 bytes,
// one more than an int can hold.
const qint64 kMiB = 1024 * 1024;

} // namespace

// One request of the largest kind (64 MiB) always fits beside a few ordinary
// ones, and a channel full of half-sent frames stays well below the memory
// of a small server.
qint64 getCmdFrameBudgetBytes() { return readPositive(kCmdFrameBudgetMibSetting) * kMiB; }
qint64 getFileFrameBudgetBytes() { return readPositive(kFileFrameBudgetMibSetting) * kMiB; }
// Four bodies of the largest size (16 MiB) at once.
qint64 getSoapRequestBudgetBytes() { return readPositive(kSoapRequestBudgetMibSetting) * kMiB; }
// Ten answers of every document of a large table (100 000, 25 MB each), or
// some fifty of an office's.
qint64 getSoapSpoolBudgetBytes() { return readPositive(kSoapSpoolBudgetMibSetting) * kMiB; }
// Four connections at their own bound of unread replies (64 MiB).
qint64 getCmdReplyBudgetBytes() { return readPositive(kCmdReplyBudgetMibSetting) * kMiB; }
// 64 MiB in two minutes is about 4 Mbit/s: a slow link still makes it.
int getFrameTimeoutMs() { return readPositive(kFrameTimeoutMsSetting); }
int getFileOpeningWaitMs() { return readPositive(kFileOpeningWaitMsSetting); }
// With the file (256) and SOAP (32) connections and the files the service
// keeps open, the process stays within the usual limit of 1024 descriptors.
int getCmdMaxConnections() { return readPositive(kCmdMaxConnectionsSetting); }
// Room for a terminal server or a gateway many users share.
int getCmdMaxConnectionsPerPeer() { return readPositive(kCmdMaxConnectionsPerPeerSetting); }
// A client opens a connection or two; one user may run several clients.
int getCmdMaxConnectionsPerUser() { return readPositive(kCmdMaxConnectionsPerUserSetting); }
int getFileMaxConnectionsPerPeer() { return readPositive(kFileMaxConnectionsPerPeerSetting); }
// A client downloads or uploads a few files at once; one user may run
// several clients.
int getFileMaxConnectionsPerUser() { return readPositive(kFileMaxConnectionsPerUserSetting); }
int getSoapMaxConnectionsPerPeer() { return readPositive(kSoapMaxConnectionsPerPeerSetting); }

// Writes whose outcome a client waits for.
// A queue that far behind is jammed; a client is better told than left hanging.
int getQueuedWriteReplyMs() { return readPositive(kQueuedWriteReplyMsSetting); }

// The document search of the file channel.
// The page the clients have always been sent.
int getFindPageSize() { return readPositive(kFindPageSizeSetting); }

int getLoginWaitMs() { return readPositive(kLoginWaitMsSetting); }
int getBackupStopWaitMs() { return readPositive(kBackupStopWaitMsSetting); }

// The first administrator.
QString getFirstAdminLogin() { return readText(kFirstAdminLoginSetting); }
QString getFirstAdminPassword() { return readText(kFirstAdminPasswordSetting); }
bool setFirstAdminLogin(const QString& login) { return writeValue(kFirstAdminLoginSetting, login); }
bool setFirstAdminPassword(const QString& password) { return writeValue(kFirstAdminPasswordSetting, password); }
QString getBackupArchivePassword()
{
    return readText(kBackupArchivePasswordSetting);
}
bool setBackupArchivePassword(const QString& password) { return writeValue(kBackupArchivePasswordSetting, password); }

// The mail scheduler and the mail thread.
int getMailDigestPeriodMs()
{
    // Read without a lower bound because 0 or less has a meaning here: the period then follows
    // getMCount(), taken as minutes. With 0 stored and a count of 10 the period is 600000 ms; with
    // 5000 stored it is 5000 ms, whatever the count.
    const int period = readInt(kMailDigestPeriodMsSetting);
    return period > 0 ? period : getMCount() * 60000;
}
// An unreachable mail server must not hold a stop for the hours a long queue
// of letters would take.
int getMailStopDrainMs() { return readPositive(kMailStopDrainMsSetting); }

// The client bases.
QList<QPair<qint64, QString>> getBases()
{
    QSettings settings(QStringLiteral("settings.ini"), QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kBasesSetting.group));
    // The map sorts the bases by id as a number, so 9 comes before 10, which sorting the keys as
    // texts would reverse. Keys that name the same number, such as "7" and "07", end as one entry
    // with the value of the key met last.
    QMap<qint64, QString> byId;
    for (const QString& key : settings.childKeys()) {
        bool ok = false;
        // A key that is no whole number is passed over without an error, so other entries may
        // stand in the same group.
        const qint64 id = key.toLongLong(&ok);
        if (ok)
            byId.insert(id, settings.value(key).toString());
    }
    QList<QPair<qint64, QString>> bases;
    for (auto it = byId.cbegin(); it != byId.cend(); ++it)
        bases << qMakePair(it.key(), it.value());
    return bases;
}

// The support contact shown at login.
namespace {

// Opens the file at each call, so an edited contact is seen at the next one. An absent file or key
// gives the default from the table.
QString readNotifyValue(const Setting& setting)
{
    QSettings settings(QStringLiteral("notify_settings.ini"), QSettings::IniFormat);
    // Has to come before the first value is read. Qt 5 otherwise takes the bytes of an ini file as
    // Latin-1, and Cyrillic text typed into the file would come out garbled.
    settings.setIniCodec("UTF-8");
    settings.beginGroup(QLatin1String(setting.group));
    return settings.value(QLatin1String(setting.key), defaultText(setting)).toString();
}

} // namespace

QString getNotifyEmail() { return readNotifyValue(kNotifyEmailSetting); }
QString getNotifyPhone() { return readNotifyValue(kNotifyPhoneSetting); }

QVector<SettingInfo> allSettings()
{
    // A copy in the order of the table, which the caller may sort or change freely. It holds the
    // descriptions and defaults, not the stored values, and includes the entries that live in
    // groups of other files.
    return QVector<SettingInfo>(std::begin(kSettings), std::end(kSettings));
}

} // namespace ServerSettings
