#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>
#include <QVector>

struct SettingInfo;

// The server's machine-wide settings, stored under the registry key
// "HKEY_LOCAL_MACHINE\Software\<service name>". Every getter reads the store
// afresh, except the six values loaded once by loadCachedSettings(). Setters
// return whether the store reported no error after the write.
namespace ServerSettings {

// The text stored for a setting, as written, for checks that must see more
// than its getter's reading; false when the setting is not stored.
bool getStoredText(const QString& key, QString* text);

// Ports, database host and the folder-acts flag: read once per process.
void loadCachedSettings();
int getCmdPort();
int getDataPort();
int getSoapPort();
QString getMySqlIp();
int getMySqlPort();
bool getShowFolderActs();
// The cached value changes only when the write succeeded.
bool setCmdPort(int port);
bool setDataPort(int port);
bool setSoapPort(int port);
bool setMySqlIp(const QString& ip);
bool setMySqlPort(int port);
bool setShowFolderActs(bool show);

// Backup
bool getUseBackupTime();
bool setUseBackupTime(bool use);
QTime getBackupTime();
bool setBackupTime(QTime time);
// 0 keeps only the archives of today; below 0, or no number, reads as 20.
int getDayCountForStoring();
bool setDayCountForStoring(int days);
// Empty means the absolute path of "./storageBackup/".
QString getBackupPath();
// An empty path is first replaced, in the caller's variable too, by that default.
bool setBackupPath(QString& path);

// Access journal
// 0 keeps no row; below 0, or no number, reads as 14.
int getDayCountForAccessHistory();
bool setDayCountForAccessHistory(int days);

// Estimates
bool getSmetSumWithoutNds();
bool setSmetSumWithoutNds(bool value);
bool getSmetSumWithoutRZ();
bool setSmetSumWithoutRZ(bool value);
bool getSmetWithoutActs();
bool setSmetWithoutActs(bool value);
QString getPathExportDataCp();
bool setPathExportDataCp(const QString& path);

// File types
int getEnabledFiletypesMode();
bool setEnabledFiletypesMode(int mode);
QStringList getEnabledFiletypes();
bool setEnabledFiletypes(const QStringList& types);

// Blocking (bit flags)
unsigned int getBlockingMode();
bool setBlockingMode(unsigned int mode);

// Mail
QString getHost();
bool setHost(const QString& host);
int getPort();
bool setPort(int port);
QString getLogin();
bool setLogin(const QString& login);
QString getPass();
bool setPass(const QString& pass);
QString getAddress();
bool setAddress(const QString& address);
int getSmtpAuthMode();
bool setSmtpAuthMode(int mode);
int getSmtpSecureMode();
bool setSmtpSecureMode(int mode);
// Minutes between mail runs; a stored value of 0 or less reads as 10.
int getMCount();
bool setMCount(int count);
QString getTestMail();
bool setTestMail(const QString& address);
bool getEnableCheckNotif();
bool setEnableCheckNotif(bool enable);
QTime getCheckNotifTime();
bool setCheckNotifTime(QTime time);
// Host, login, password and sender address all set.
bool isMailConfigured();

// Checking
unsigned int getCheckSettings();
bool setCheckSettings(unsigned int settings);
QString getSpecCheckingStr();
QList<qint64> getFinalStatuses();

// Winners' report
QString getWinnerReportAddress();
qint64 getWinnerCheckingUserId();
qint64 getWinnerStatusId();
QString getWinnerImportantValue();
bool setWinnerImportantValue(const QString& value);

// Domain
bool getUseDomainAuth();
bool setUseDomainAuth(bool use);
QString getDomainName();
bool setDomainName(const QString& name);
QString getDomainLogin();
bool setDomainLogin(const QString& login);
QString getDomainPassword();
bool setDomainPassword(const QString& password);
bool getCreateWithUpdate();
bool setCreateWithUpdate(bool value);
bool getAutoSync();
bool setAutoSync(bool value);
QString getSyncTime();
bool setSyncTime(const QString& time);

// Command log
bool getUseCommandLog();

// The password of the client product's common base ("80637" unless set); it
// reaches the client product's server program and its clients, never a log.
QString getCommonBasePassword();
// The common base's login; fixed, unlike its password.
inline QString commonBaseLogin() { return QStringLiteral("commonBase"); }
bool setCommonBasePassword(const QString& password);

// The company whose groups the filials list carries ("Орвин" unless set).
QString getFilialsCompanyName();
bool setFilialsCompanyName(const QString& name);

// File and SOAP connections: how long a file-channel connection may stay
// silent before the server closes it, and each wait of a SOAP connection
// (its first bytes, then the rest of the exchange). Read when a server is
// made. A stored value of 0 or less reads as the default.
int getFileIdleTimeoutMs();
int getSoapWaitMs();

// Client id
int getClientId();
bool setClientId(int id);

// Document code masks
QString getDocumentCodeMask();
bool setDocumentCodeMask(const QString& mask);
// Read from the registry only when its file has changed since the last read.
QString getDocumentCodeMaskMapped();
bool setDocumentCodeMaskMapped(const QString& mask);

// The service's own entry, written at self-install.
void setServiceType(int type);
void setServiceErrorControl(int errorControl);

// How long a service stop waits for a running backup before it stops 7z. A
// stored value of 0 or less reads as the default.
int getBackupStopWaitMs();

// The support contact shown to users at login: the group "notify" of
// "notify_settings.ini", when the installation names one.
QString getNotifyEmail();
QString getNotifyPhone();

// Every setting the getters read, with its default and meaning, in the
// order the README's table lists them (settingslist.h).
QVector<SettingInfo> allSettings();

// Grouped values in "settings.ini" of the current directory.
QVariant readIniValue(const QString& group, const QString& key);
void writeIniValue(const QString& group, const QString& key, const QVariant& value);
QVariant readIniValueSwapped(const QString& key, const QString& group);
void writeIniValueSwapped(const QVariant& value, const QString& key, const QString& group);

// Logins and the access journal. Texts of a login request that are short by
// nature (login, system login, domain, host, ip, version) are refused above
// getLoginTextMaxLength() characters, the password above
// getLoginPasswordMaxLength(); a journal text field is cut to
// getJournalTextMaxLength(). A domain login needs the directory's password
// unless getDomainLoginTrustClient() is set, and a bind goes in clear only
// when getLdapAllowPlainBind() is set; both are off unless stored as 1.
// Failed binds of one domain account are counted across every address, with
// its checks under way: at getDomainBindMaxFailures() within
// getDomainBindWindowMs() the account's logins are refused unchecked, and
// while only its checks under way fill that count the next waits. The
// login throttle remembers at most getLoginThrottleMaxEntries() pairs. A
// directory call waits at most getLdapTimeoutMs(); at most
// getLdapCheckThreads() password checks run at once, the others wait their
// turn, the account tried least lately first (LoginThrottle). What peers
// without a session make the server write is bounded by
// getPeerEntriesPerSecond() entries a second over all addresses
// (PacedOutput). A stored value of 0 or less reads as the default.
int getLoginTextMaxLength();
int getLoginPasswordMaxLength();
int getJournalTextMaxLength();
int getPeerEntriesPerSecond();
bool getDomainLoginTrustClient();
bool setDomainLoginTrustClient(bool trust);
bool getLdapAllowPlainBind();
bool setLdapAllowPlainBind(bool allow);
int getDomainBindMaxFailures();
int getDomainBindWindowMs();
int getLoginThrottleMaxEntries();
int getLdapTimeoutMs();
int getLdapCheckThreads();

// Uploads on the file channel. An upload is refused (status 9) when its
// announced size, with what the uploads under way still have to write,
// would leave less than the reserve free on the volume that takes it, or
// when its session has the maximum of uploads under way already. A stored
// reserve below 0, or a maximum of 0 or less, reads as the default.
qint64 getUploadFreeSpaceReserveMb();
int getUploadsPerSession();

// Requests as the XML readers see them: the most attributes one element of
// a request may carry (Qt's readers take time quadratic in that number; the
// widest element clients send has a few dozen), the most nodes of one
// request's tree (a few hundred bytes each; the widest request a client
// sends has 450 000), and the threads that read the large requests of both
// channels off the threads that run them (each holds one tree at a time).
// Read once. A stored value of 0 or less reads as the default.
int getRequestMaxAttributes();
int getRequestMaxNodes();
int getRequestParseThreads();

// Connection bounds of the three channels, read when a server is made. A
// stored value of 0 or less reads as the default.
// Bytes each channel may hold in frames not yet whole, over all its
// connections (command requests, file-channel opening frames, SOAP requests).
qint64 getCmdFrameBudgetBytes();
qint64 getFileFrameBudgetBytes();
qint64 getSoapRequestBudgetBytes();
// Bytes of disk the SOAP answers' spools may hold together.
qint64 getSoapSpoolBudgetBytes();
// Bytes of replies the server keeps for clients that have not read them
// yet, over all connections of the command and file channels.
qint64 getCmdReplyBudgetBytes();
// How long a command request or file-channel opening frame whose first bytes
// have come may take to be whole.
int getFrameTimeoutMs();
// How long a new file-channel connection may stay silent before its opening
// frame begins.
int getFileOpeningWaitMs();
// How long a new command-channel connection may stay without a login.
int getLoginWaitMs();
// Connections at once: on the command channel in all, and from one peer
// address on each channel.
int getCmdMaxConnections();
int getCmdMaxConnectionsPerPeer();
// Command-channel connections one user holds logged in.
int getCmdMaxConnectionsPerUser();
int getFileMaxConnectionsPerPeer();
// File-channel connections one user holds with a live session.
int getFileMaxConnectionsPerUser();
int getSoapMaxConnectionsPerPeer();

// Writes whose outcome a client waits for. How long a command waits for its
// write's outcome before it answers "not stored"; the write goes on, and its
// outcome is still logged and a failure still corrects the caches. Read at
// each write. A stored value of 0 or less reads as the default.
int getQueuedWriteReplyMs();

// The document search of the file channel. Items on one page of results;
// a stored value of 0 or less reads as the default.
int getFindPageSize();

// The first administrator: the account the administration GUI creates
// when the admins table is empty ("mirobal" with the empty password unless
// set); its password reaches no log.
QString getFirstAdminLogin();
QString getFirstAdminPassword();
bool setFirstAdminLogin(const QString& login);
bool setFirstAdminPassword(const QString& password);
// The password of the backup archives ("qemto" unless set); it reaches 7z
// only, never a log.
QString getBackupArchivePassword();
bool setBackupArchivePassword(const QString& password);

// The mail scheduler and the mail thread. The news digest's period in
// milliseconds; 0 or less (the default) takes it from m_count, in minutes.
int getMailDigestPeriodMs();
// How long a stop lets the mail thread send what is queued before the rest
// is dropped (a letter on the wire still finishes within the SMTP time-outs).
// A stored value of 0 or less reads as the default.
int getMailStopDrainMs();

// The client bases: the group "bases" of "settings.ini", key the base id,
// value its name; the ids users' base lists hold. Ordered by id; keys that
// are not ids are left out.
QList<QPair<qint64, QString>> getBases();

} // namespace ServerSettings
