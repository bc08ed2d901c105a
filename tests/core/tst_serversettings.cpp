/*
 * Tests the ServerSettings functions against a file-backed store that is set up afresh for each
 * test. The tests work from both sides: values are put in raw and read through a getter, or
 * written through a setter and checked raw, so that the stored format is pinned as well as the
 * round trip. A few values, among them the ports and the MySQL address, are held in a process-wide
 * cache, so tests that read them call loadCachedSettings() first. Failed writes are provoked by
 * putting a folder where the store's file belongs.
 */
#include "registry.h"
#include "serversettings.h"

#include "testprogramdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The backslashes become folder levels once the key is mapped to a file;
// storeLivesUnderServiceKey() checks the resulting path.
const char* const kServerKey = "HKEY_LOCAL_MACHINE\\Software\\ZimStorageServer";
// A second key with a file of its own, used only by serviceEntryValues().
const char* const kServiceKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZimStorageServer";

// Puts a value into the store the way another process (or an older
// version) would have left it.
void storeRaw(const QString& key, const QVariant& value)
{
    // A separate store object is opened on purpose: the value reaches the getters only through the
    // file, as a change made by another process would.
    auto settings = Registry::open(kServerKey);
    settings->setValue(key, value);
    // sync() forces the write now and brings status() up to date; without it an unwritable file
    // would go unnoticed here.
    settings->sync();
    // A failed QCOMPARE returns from this helper only. The test is marked as failed, but the
    // calling function runs on.
    QCOMPARE(settings->status(), QSettings::NoError);
}

// Reads past ServerSettings, so a test sees the stored form and not what a getter makes of it. An
// absent key gives an invalid QVariant.
QVariant readRaw(const QString& key, const QString& keyPath = kServerKey)
{
    return Registry::open(keyPath)->value(key);
}

// Replaces the store's file by a folder: even root cannot write it then.
void blockStore()
{
    const QString path = Registry::iniPath(kServerKey);
    // The file has to go first, because mkpath() cannot create a folder where a file of that name
    // stands. Whatever was stored until then is lost, so uncached getters give their defaults
    // afterwards.
    QFile::remove(path);
    QVERIFY(QDir().mkpath(path));
}

using BoolGetter = std::function<bool()>;

// Maps each store key to the getter that reads it. intFlags_data() takes its rows from the keys
// and intFlags() calls the getter, so a new entry here is tested without further changes.
QMap<QString, BoolGetter> intFlagGetters()
{
    // show_folder_acts is a cached value, so its getter has to reload the cache to see what
    // storeRaw() has just written. The other four read the store themselves.
    return {
        {"show_folder_acts", [] { ServerSettings::loadCachedSettings(); return ServerSettings::getShowFolderActs(); }},
        {"useBackupTime", ServerSettings::getUseBackupTime},
        {"smetSumWithoutNds", ServerSettings::getSmetSumWithoutNds},
        {"smetSumWithoutRZ", ServerSettings::getSmetSumWithoutRZ},
        {"smetWithoutActs", ServerSettings::getSmetWithoutActs},
    };
}

} // namespace

// Qt Test runs each private slot as a test, except init(), cleanup() and the slots ending in
// _data, which supply the rows for the test of the same name.
class TestServerSettings : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and before each data row, so a value stored by one row cannot reach
    // the next.
    void init() { m_dir = std::make_unique<TestProgramDir>(); }
    // The cache of ServerSettings is not cleared here. It outlives the folder, which is why tests
    // of cached values start with loadCachedSettings().
    void cleanup() { m_dir.reset(); }

    void emptyStoreGivesDefaults();
    void storeLivesUnderServiceKey();
    void intFlags_data();
    void intFlags();
    void intFlagsAreWrittenAsNumbers();
    void mailCount_data();
    void mailCount();
    void dayCounts_data();
    void dayCounts();
    void base64TextsRoundTrip_data();
    void base64TextsRoundTrip();
    void base64TextStopsAtZeroByte();
    void domainPasswordReadsBytesAsLatin1();
    void finalStatuses_data();
    void finalStatuses();
    void backupTimeIsHoursAndMinutesText_data();
    void backupTimeIsHoursAndMinutesText();
    void checkNotifTimeRoundTrip();
    void backupPathDefaultsToAbsoluteBackupFolder();
    void valuesRoundTrip();
    void isMailConfigured_data();
    void isMailConfigured();
    void cachedValuesAreReadOnce();
    void changesOfOneSizeInARowAreSeen();
    void cachedSetterWritesThrough();
    void failedWriteKeepsCachedValue();
    void failedWriteIsReported();
    void serviceEntryValues();
    void iniValues();

private:
    // Owns the program folder of the running test; the store's file, settings.ini and the default
    // backup path all lie under it.
    std::unique_ptr<TestProgramDir> m_dir;
};

void TestServerSettings::emptyStoreGivesDefaults()
{
    using namespace ServerSettings;
    // Drops cached values that an earlier test may have left; on the empty store this fills the
    // cache with the defaults checked next.
    loadCachedSettings();
    QCOMPARE(getCmdPort(), 21600);
    QCOMPARE(getDataPort(), 21601);
    QCOMPARE(getSoapPort(), 21602);
    QCOMPARE(getMySqlIp(), QString());
    QCOMPARE(getMySqlPort(), 3306);
    QCOMPARE(getShowFolderActs(), true);

    QCOMPARE(getUseBackupTime(), false);
    // An unset backup time is an invalid QTime, not midnight, whereas the check time further down
    // has a real default of 01:00.
    QVERIFY(!getBackupTime().isValid());
    QCOMPARE(getDayCountForStoring(), 20);
    QCOMPARE(getBackupPath(), m_dir->path() + "/storageBackup");
    QCOMPARE(getDayCountForAccessHistory(), 14);

    QCOMPARE(getSmetSumWithoutNds(), true);
    QCOMPARE(getSmetSumWithoutRZ(), true);
    QCOMPARE(getSmetWithoutActs(), true);
    QCOMPARE(getPathExportDataCp(), QString());
    QCOMPARE(getEnabledFiletypesMode(), 0);
    QCOMPARE(getEnabledFiletypes(), QStringList());
    QCOMPARE(getBlockingMode(), 0u);

    QCOMPARE(getHost(), QString());
    QCOMPARE(getPort(), 25);
    QCOMPARE(getLogin(), QString());
    QCOMPARE(getPass(), QString());
    QCOMPARE(getAddress(), QString());
    QCOMPARE(getSmtpAuthMode(), 3);
    QCOMPARE(getSmtpSecureMode(), 1);
    QCOMPARE(getMCount(), 10);
    QCOMPARE(getTestMail(), QString());
    QCOMPARE(getEnableCheckNotif(), true);
    QCOMPARE(getCheckNotifTime(), QTime(1, 0));
    // The qualifier is needed: inside this class the plain name finds the test slot
    // isMailConfigured() before the function of the namespace.
    QCOMPARE(ServerSettings::isMailConfigured(), false);

    QCOMPARE(getCheckSettings(), 3u);
    QCOMPARE(getSpecCheckingStr(), QString());
    QCOMPARE(getFinalStatuses(), QList<qint64>());
    QCOMPARE(getWinnerReportAddress(), QString());
    QCOMPARE(getWinnerCheckingUserId(), 0);
    QCOMPARE(getWinnerStatusId(), 0);
    QCOMPARE(getWinnerImportantValue(), QString("5000000"));

    QCOMPARE(getUseDomainAuth(), false);
    QCOMPARE(getDomainName(), QString());
    QCOMPARE(getDomainLogin(), QString());
    QCOMPARE(getDomainPassword(), QString());
    QCOMPARE(getCreateWithUpdate(), false);
    QCOMPARE(getAutoSync(), false);
    QCOMPARE(getSyncTime(), QString());
    QCOMPARE(getUseCommandLog(), true);
    QCOMPARE(getCommonBasePassword(), QString("80637"));
    QCOMPARE(getFilialsCompanyName(), QString::fromUtf8("Орвин"));
    QCOMPARE(getClientId(), 0);
    QCOMPARE(getDocumentCodeMask(), QString());
    QCOMPARE(getDocumentCodeMaskMapped(), QString());

    // Defaults are computed, never written back.
    QVERIFY(Registry::open(kServerKey)->allKeys().isEmpty());
}

// Fixes where the store lives on disk: the root key and each part of the path become folders below
// registry, and the last part names the .ini file.
void TestServerSettings::storeLivesUnderServiceKey()
{
    QVERIFY(ServerSettings::setHost("smtp.example"));
    // Reads the file with a plain QSettings and a path spelled out by hand. Going through Registry
    // would let a wrong mapping pass, since writing and reading would share it.
    QCOMPARE(QSettings(m_dir->filePath("registry/HKEY_LOCAL_MACHINE/Software/ZimStorageServer.ini"),
                       QSettings::IniFormat)
                 .value("host")
                 .toString(),
             QString("smtp.example"));
}

// Makes five rows for each key of intFlagGetters(), 25 in all. Only a stored 1 counts as true: 2,
// -1 and the text "true" read as false, even for flags whose default is true when the key is
// absent.
void TestServerSettings::intFlags_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("expected");
    for (const QString& key : intFlagGetters().keys()) {
        QTest::addRow("%s 1", qPrintable(key)) << key << QVariant(1) << true;
        QTest::addRow("%s 0", qPrintable(key)) << key << QVariant(0) << false;
        QTest::addRow("%s 2", qPrintable(key)) << key << QVariant(2) << false;
        QTest::addRow("%s -1", qPrintable(key)) << key << QVariant(-1) << false;
        QTest::addRow("%s text", qPrintable(key)) << key << QVariant("true") << false;
    }
}

void TestServerSettings::intFlags()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(bool, expected);
    storeRaw(key, stored);
    // value() would return an empty function for an unknown key, and calling that throws. The rows
    // are built from the same map, so each key is found.
    QCOMPARE(intFlagGetters().value(key)(), expected);
}

// Counterpart of intFlags(): because the getters accept only 1 as true, the setters have to write
// 1 and 0.
void TestServerSettings::intFlagsAreWrittenAsNumbers()
{
    QVERIFY(ServerSettings::setUseBackupTime(true));
    QVERIFY(ServerSettings::setSmetSumWithoutNds(false));
    QVERIFY(ServerSettings::setSmetSumWithoutRZ(true));
    QVERIFY(ServerSettings::setSmetWithoutActs(false));
    QVERIFY(ServerSettings::setShowFolderActs(false));
    QVERIFY(ServerSettings::setEnableCheckNotif(true));
    QVERIFY(ServerSettings::setUseDomainAuth(false));
    QVERIFY(ServerSettings::setAutoSync(true));
    QVERIFY(ServerSettings::setCreateWithUpdate(true));
    // Compared as text, since QSettings writes a bool to an INI file as "true" or "false"; a
    // setter that passed its bool straight on would fail here.
    QCOMPARE(readRaw("enable_check_notif").toString(), QString("1"));
    QCOMPARE(readRaw("use_domain_auth").toString(), QString("0"));
    QCOMPARE(readRaw("auto_sync").toString(), QString("1"));
    QCOMPARE(readRaw("create_with_update").toString(), QString("1"));
    QCOMPARE(readRaw("useBackupTime").toString(), QString("1"));
    QCOMPARE(readRaw("smetSumWithoutNds").toString(), QString("0"));
    QCOMPARE(readRaw("smetSumWithoutRZ").toString(), QString("1"));
    QCOMPARE(readRaw("smetWithoutActs").toString(), QString("0"));
    QCOMPARE(readRaw("show_folder_acts").toString(), QString("0"));
    QCOMPARE(ServerSettings::getUseBackupTime(), true);
    QCOMPARE(ServerSettings::getSmetSumWithoutNds(), false);
}

// For m_count only a positive number counts. Zero, a negative number and text all give the default
// of 10, as does an absent key.
void TestServerSettings::mailCount_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expected");
    // The invalid QVariant stands for an absent key; mailCount() then stores nothing.
    QTest::newRow("absent") << QVariant() << 10;
    QTest::newRow("zero") << QVariant(0) << 10;
    QTest::newRow("negative") << QVariant(-5) << 10;
    QTest::newRow("not a number") << QVariant("often") << 10;
    QTest::newRow("seven") << QVariant(7) << 7;
}

void TestServerSettings::mailCount()
{
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    // Storing an invalid QVariant would still create the key, and the absent case would not be
    // tested.
    if (stored.isValid())
        storeRaw("m_count", stored);
    QCOMPARE(ServerSettings::getMCount(), expected);
}

// Unlike m_count, these counts accept 0 as a real value. Only negative numbers, text and an absent
// key give the default, which is 20 or 14 depending on the key.
void TestServerSettings::dayCounts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expected");
    const QList<QPair<QString, int>> counts{{"dayCountForStoring", 20}, {"dayCountForAccessHistory", 14}};
    for (const auto& count : counts) {
        // Row names are plain char strings, so the key is turned into bytes once; newRow() copies
        // the name, which lets the joined temporaries go.
        const QByteArray key = count.first.toLatin1();
        QTest::newRow(key + ": absent") << count.first << QVariant() << count.second;
        // 0 is a count of its own: nothing kept but today's archives, no
        // journal row at all.
        QTest::newRow(key + ": zero") << count.first << QVariant(0) << 0;
        // With dayCountForStoring, a stored -1 reads as 20, while the 0 of the row before stays 0.
        QTest::newRow(key + ": -1") << count.first << QVariant(-1) << count.second;
        QTest::newRow(key + ": not a number") << count.first << QVariant("week") << count.second;
        QTest::newRow(key + ": seven") << count.first << QVariant(7) << 7;
    }
}

void TestServerSettings::dayCounts()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    if (stored.isValid())
        storeRaw(key, stored);
    QCOMPARE(key == "dayCountForStoring" ? ServerSettings::getDayCountForStoring()
                                         : ServerSettings::getDayCountForAccessHistory(),
             expected);
}

// Non-ASCII text is used because it shows whether both directions go through UTF-8. The empty row
// checks that an empty text stays empty; Qt compares a null and an empty QString as equal.
void TestServerSettings::base64TextsRoundTrip_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    const QString cyrillic = QString::fromUtf8("Пароль-ёЁ 1");
    QTest::newRow("login cyrillic") << "login" << cyrillic;
    QTest::newRow("pass cyrillic") << "pass" << cyrillic;
    QTest::newRow("test_mail") << "test_mail" << QString::fromUtf8("почта@пример.рф");
    QTest::newRow("login empty") << "login" << QString();
}

void TestServerSettings::base64TextsRoundTrip()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    // The rows carry only a key, so these two maps have to hold each key named in
    // base64TextsRoundTrip_data().
    const QMap<QString, std::function<bool(const QString&)>> setters{
        {"login", ServerSettings::setLogin}, {"pass", ServerSettings::setPass},
        {"test_mail", ServerSettings::setTestMail}};
    const QMap<QString, std::function<QString()>> getters{
        {"login", ServerSettings::getLogin}, {"pass", ServerSettings::getPass},
        {"test_mail", ServerSettings::getTestMail}};

    QVERIFY(setters.value(key)(text));
    // Pins the stored form as the Base64 of the UTF-8 bytes. A round trip alone would also pass if
    // setter and getter agreed on some other encoding.
    QCOMPARE(readRaw(key).toByteArray(), text.toUtf8().toBase64());
    QCOMPARE(getters.value(key)(), text);
}

void TestServerSettings::base64TextStopsAtZeroByte()
{
    // The length has to be given: without it QByteArray would stop at the zero byte itself, and
    // only "ab" would be stored. With it all five bytes are stored, and it is the getter that cuts
    // the text.
    storeRaw("pass", QByteArray("ab\0cd", 5).toBase64());
    QCOMPARE(ServerSettings::getPass(), QString("ab"));
    // A plain text value (as an older tool may have written it) is decoded too.
    storeRaw("login", QString::fromLatin1(QByteArray("user").toBase64()));
    QCOMPARE(ServerSettings::getLogin(), QString("user"));
}

// The domain password is written like the other Base64 texts but read back byte by byte. The seven
// characters of the first password are 13 bytes in UTF-8 and so come back as 13 characters; pure
// ASCII comes back unchanged.
void TestServerSettings::domainPasswordReadsBytesAsLatin1()
{
    const QString password = QString::fromUtf8("пароль1");
    QVERIFY(ServerSettings::setDomainPassword(password));
    QCOMPARE(readRaw("domain_password").toByteArray(), password.toUtf8().toBase64());
    QCOMPARE(ServerSettings::getDomainPassword(), QString::fromLatin1(password.toUtf8()));

    QVERIFY(ServerSettings::setDomainPassword("secret"));
    QCOMPARE(ServerSettings::getDomainPassword(), QString("secret"));
}

// The ids are separated by semicolons, and a piece that is empty or not a number becomes 0 instead
// of being dropped, so "5;;7" gives three ids. An empty text is the exception: it gives an empty
// list, not a single 0.
void TestServerSettings::finalStatuses_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QList<qint64>>("ids");
    QTest::newRow("empty piece kept") << "5;;7" << QList<qint64>{5, 0, 7};
    QTest::newRow("empty text") << "" << QList<qint64>();
    QTest::newRow("not a number") << "1;x" << QList<qint64>{1, 0};
    // Above the 32-bit range, so an id parsed as int would fail here.
    QTest::newRow("64-bit") << "9000000000" << QList<qint64>{9000000000LL};
}

void TestServerSettings::finalStatuses()
{
    QFETCH(QString, stored);
    QFETCH(QList<qint64>, ids);
    storeRaw("final_statuses", stored);
    QCOMPARE(ServerSettings::getFinalStatuses(), ids);
}

// Only the form hh:mm is accepted. A time out of range, one with seconds and an empty text all
// give an invalid QTime; nothing falls back to a default or to the part that could be read.
void TestServerSettings::backupTimeIsHoursAndMinutesText_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QTime>("expected");
    QTest::newRow("valid") << QVariant("23:45") << QTime(23, 45);
    QTest::newRow("malformed") << QVariant("25:99") << QTime();
    QTest::newRow("seconds given") << QVariant("10:15:20") << QTime();
    QTest::newRow("empty") << QVariant("") << QTime();
}

void TestServerSettings::backupTimeIsHoursAndMinutesText()
{
    QFETCH(QVariant, stored);
    QFETCH(QTime, expected);
    storeRaw("backupTime", stored);
    QCOMPARE(ServerSettings::getBackupTime(), expected);

    // Seconds are not kept.
    QVERIFY(ServerSettings::setBackupTime(QTime(7, 5, 59)));
    // The seconds are cut off, not rounded: 07:05:59 becomes 07:05, not 07:06. The leading zeros
    // belong to the format.
    QCOMPARE(readRaw("backupTime").toString(), QString("07:05"));
    QCOMPARE(ServerSettings::getBackupTime(), QTime(7, 5));
}

void TestServerSettings::checkNotifTimeRoundTrip()
{
    // Written as the README shows it, so the file stays editable by hand.
    QVERIFY(ServerSettings::setCheckNotifTime(QTime(6, 30, 15)));
    // The whole QVariant is compared, not its text, so a stored QTime would not pass for the
    // string.
    QCOMPARE(readRaw("check_notif_time"), QVariant("06:30"));
    QCOMPARE(ServerSettings::getCheckNotifTime(), QTime(6, 30));
    // What earlier versions wrote still reads.
    storeRaw("check_notif_time", QTime(7, 15));
    QCOMPARE(ServerSettings::getCheckNotifTime(), QTime(7, 15));
    // Unreadable text gives an invalid time; the default of 01:00 is only for an absent key.
    storeRaw("check_notif_time", "garbage");
    QVERIFY(!ServerSettings::getCheckNotifTime().isValid());
}

void TestServerSettings::backupPathDefaultsToAbsoluteBackupFolder()
{
    const QString expected = m_dir->path() + "/storageBackup";
    // setBackupPath() takes its argument by reference and puts the path it really used into it, so
    // a named variable is needed. An empty one asks for the default folder.
    QString path;
    QVERIFY(ServerSettings::setBackupPath(path));
    QCOMPARE(path, expected);
    // Here the default is written to the store, unlike in a plain getBackupPath(), which only
    // computes it.
    QCOMPARE(readRaw("backupPath").toString(), expected);

    QString own = "/srv/backups";
    QVERIFY(ServerSettings::setBackupPath(own));
    QCOMPARE(own, QString("/srv/backups"));
    QCOMPARE(ServerSettings::getBackupPath(), own);

    // A key that is present but empty counts as unset, the same as an absent one.
    storeRaw("backupPath", "");
    QCOMPARE(ServerSettings::getBackupPath(), expected);
}

// Checks values whose stored form is not pinned elsewhere, with inputs picked to upset a careless
// conversion. The settings used here are read from the store without a reload of the cache.
void TestServerSettings::valuesRoundTrip()
{
    using namespace ServerSettings;
    QVERIFY(setDayCountForStoring(5));
    QCOMPARE(getDayCountForStoring(), 5);
    QVERIFY(setDayCountForAccessHistory(30));
    QCOMPARE(getDayCountForAccessHistory(), 30);
    QVERIFY(setPathExportDataCp(QString::fromUtf8("C:/Экспорт")));
    QCOMPARE(getPathExportDataCp(), QString::fromUtf8("C:/Экспорт"));
    QVERIFY(setEnabledFiletypesMode(2));
    QCOMPARE(getEnabledFiletypesMode(), 2);

    // The comma is the list separator of the INI format, so "a,b" has to stay one entry; the empty
    // entry at the end has to survive too.
    const QStringList types{"pdf", "a,b", QString::fromUtf8("дwg"), ""};
    QVERIFY(setEnabledFiletypes(types));
    QCOMPARE(getEnabledFiletypes(), types);
    // QSettings reads a list of one entry back from an INI file as a plain string, so this case is
    // worth a check of its own.
    QVERIFY(setEnabledFiletypes({"doc"}));
    QCOMPARE(getEnabledFiletypes(), QStringList{"doc"});
    // Has to come back as no entries, not as one empty entry.
    QVERIFY(setEnabledFiletypes({}));
    QCOMPARE(getEnabledFiletypes(), QStringList());

    // This value and 0x80000001 both have the top bit set and do not fit a signed 32-bit int, so a
    // detour through int could spoil them.
    QVERIFY(setBlockingMode(0xFFFFFFFFu));
    QCOMPARE(getBlockingMode(), 0xFFFFFFFFu);
    QVERIFY(setCheckSettings(0x80000001u));
    QCOMPARE(getCheckSettings(), 0x80000001u);

    QVERIFY(setPort(465));
    QCOMPARE(getPort(), 465);
    QVERIFY(setSmtpAuthMode(0));
    QCOMPARE(getSmtpAuthMode(), 0);
    QVERIFY(setSmtpSecureMode(2));
    QCOMPARE(getSmtpSecureMode(), 2);
    QVERIFY(setMCount(7));
    QCOMPARE(getMCount(), 7);
    QVERIFY(setEnableCheckNotif(false));
    QCOMPARE(getEnableCheckNotif(), false);

    QVERIFY(setWinnerImportantValue("100"));
    QCOMPARE(getWinnerImportantValue(), QString("100"));
    // These four are put in raw, so only the getters are tested. The user id needs 64 bits, and
    // the status id is stored as text but read as a number.
    storeRaw("winner_checking_user_id", 9000000001LL);
    storeRaw("winner_status_id", "12");
    storeRaw("winner_report_address", "boss@example");
    storeRaw("spec_checking_str", QString::fromUtf8("Проверка"));
    QCOMPARE(getWinnerCheckingUserId(), 9000000001LL);
    QCOMPARE(getWinnerStatusId(), 12);
    QCOMPARE(getWinnerReportAddress(), QString("boss@example"));
    QCOMPARE(getSpecCheckingStr(), QString::fromUtf8("Проверка"));

    QVERIFY(setUseDomainAuth(true));
    QCOMPARE(getUseDomainAuth(), true);
    QVERIFY(setDomainName("corp"));
    QCOMPARE(getDomainName(), QString("corp"));
    QVERIFY(setDomainLogin("admin"));
    QCOMPARE(getDomainLogin(), QString("admin"));
    QVERIFY(setCreateWithUpdate(true));
    QCOMPARE(getCreateWithUpdate(), true);
    QVERIFY(setAutoSync(true));
    QCOMPARE(getAutoSync(), true);
    // Kept as plain text with its seconds, unlike the backup time, which is cut to hours and
    // minutes.
    QVERIFY(setSyncTime("03:15:00"));
    QCOMPARE(getSyncTime(), QString("03:15:00"));

    // Stored as a real bool, which the flags in intFlagGetters() never are.
    storeRaw("use_command_log", false);
    QCOMPARE(getUseCommandLog(), false);
    QVERIFY(setCommonBasePassword(QString::fromUtf8("пароль")));
    QCOMPARE(getCommonBasePassword(), QString::fromUtf8("пароль"));
    QVERIFY(setFilialsCompanyName(QString::fromUtf8("Филиал & Ко")));
    QCOMPARE(getFilialsCompanyName(), QString::fromUtf8("Филиал & Ко"));
    QVERIFY(setClientId(42));
    QCOMPARE(getClientId(), 42);
    QVERIFY(setDocumentCodeMask("[YYYY]-[N]"));
    QCOMPARE(getDocumentCodeMask(), QString("[YYYY]-[N]"));
    // The place markers have to come back as they are, not filled in.
    QVERIFY(setDocumentCodeMaskMapped("%1-%2"));
    QCOMPARE(getDocumentCodeMaskMapped(), QString("%1-%2"));
}

// Mail counts as configured only when host, login, password and address are all non-empty. Each
// failing row empties just one of them, so a check that forgets a field shows up under that
// field's name.
void TestServerSettings::isMailConfigured_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("configured");
    QTest::newRow("all set") << "h" << "l" << "p" << "a" << true;
    QTest::newRow("no host") << "" << "l" << "p" << "a" << false;
    QTest::newRow("no login") << "h" << "" << "p" << "a" << false;
    QTest::newRow("no password") << "h" << "l" << "" << "a" << false;
    QTest::newRow("no address") << "h" << "l" << "p" << "" << false;
}

void TestServerSettings::isMailConfigured()
{
    QFETCH(QString, host);
    QFETCH(QString, login);
    QFETCH(QString, pass);
    QFETCH(QString, address);
    QFETCH(bool, configured);
    QVERIFY(ServerSettings::setHost(host));
    QVERIFY(ServerSettings::setLogin(login));
    QVERIFY(ServerSettings::setPass(pass));
    QVERIFY(ServerSettings::setAddress(address));
    // The port plays no part.
    QVERIFY(ServerSettings::setPort(0));
    QCOMPARE(ServerSettings::isMailConfigured(), configured);
}

// Pins the life of the cached values: they change on loadCachedSettings() and not when the file
// does, so a running server keeps the ports it started with.
void TestServerSettings::cachedValuesAreReadOnce()
{
    storeRaw("cmd_port", 1000);
    storeRaw("data_port", 1001);
    storeRaw("soap_port", 1002);
    storeRaw("mySql_IP", "10.0.0.5");
    storeRaw("mySql_Port", 3307);
    storeRaw("show_folder_acts", 0);
    ServerSettings::loadCachedSettings();

    // Another process (the settings window) changes the store meanwhile.
    storeRaw("cmd_port", 2000);
    storeRaw("mySql_IP", "10.0.0.6");
    QCOMPARE(ServerSettings::getCmdPort(), 1000);
    QCOMPARE(ServerSettings::getDataPort(), 1001);
    QCOMPARE(ServerSettings::getSoapPort(), 1002);
    QCOMPARE(ServerSettings::getMySqlIp(), QString("10.0.0.5"));
    QCOMPARE(ServerSettings::getMySqlPort(), 3307);
    QCOMPARE(ServerSettings::getShowFolderActs(), false);

    // A restart reads them again.
    ServerSettings::loadCachedSettings();
    QCOMPARE(ServerSettings::getCmdPort(), 2000);
    QCOMPARE(ServerSettings::getMySqlIp(), QString("10.0.0.6"));
}

// Another process's changes, each of the same size and within the file
// system's tick of the one before (the store's stamp then stays the same),
// are read at once.
void TestServerSettings::changesOfOneSizeInARowAreSeen()
{
    // One pair of writes might fall on either side of a tick of the file system's clock. Twenty in
    // a row make it likely that some share a time stamp.
    for (int change = 0; change < 20; ++change) {
        // Both ids have one digit, so the file keeps its size, and alternating them makes a stale
        // read differ from the value just stored.
        const int id = change % 2 == 0 ? 7 : 8;
        storeRaw("client_id", id);
        QCOMPARE(ServerSettings::getClientId(), id);
    }
}

// A setter of a cached value has to update both the cache and the store. The getters are called
// without a reload and so show the cache, while readRaw() shows the file.
void TestServerSettings::cachedSetterWritesThrough()
{
    ServerSettings::loadCachedSettings();
    QVERIFY(ServerSettings::setCmdPort(3100));
    QVERIFY(ServerSettings::setDataPort(3101));
    QVERIFY(ServerSettings::setSoapPort(3102));
    QVERIFY(ServerSettings::setMySqlIp("db.local"));
    QVERIFY(ServerSettings::setMySqlPort(5432));
    QVERIFY(ServerSettings::setShowFolderActs(false));
    QCOMPARE(ServerSettings::getCmdPort(), 3100);
    QCOMPARE(ServerSettings::getDataPort(), 3101);
    QCOMPARE(ServerSettings::getSoapPort(), 3102);
    QCOMPARE(ServerSettings::getMySqlIp(), QString("db.local"));
    QCOMPARE(ServerSettings::getMySqlPort(), 5432);
    QCOMPARE(ServerSettings::getShowFolderActs(), false);
    QCOMPARE(readRaw("cmd_port").toInt(), 3100);
    QCOMPARE(readRaw("mySql_IP").toString(), QString("db.local"));
}

// The cache may change only after the store has taken the value; otherwise the running process
// would use a setting that is gone after a restart.
void TestServerSettings::failedWriteKeepsCachedValue()
{
    ServerSettings::loadCachedSettings();
    QVERIFY(ServerSettings::setCmdPort(3100));
    QVERIFY(ServerSettings::setMySqlIp("db.local"));
    QVERIFY(ServerSettings::setShowFolderActs(false));
    // Blocked only after three successful writes, so that the cache holds both set values and
    // defaults when the failures begin.
    blockStore();

    QVERIFY(!ServerSettings::setCmdPort(4100));
    QVERIFY(!ServerSettings::setDataPort(4101));
    QVERIFY(!ServerSettings::setSoapPort(4102));
    QVERIFY(!ServerSettings::setMySqlIp("other"));
    QVERIFY(!ServerSettings::setMySqlPort(4103));
    QVERIFY(!ServerSettings::setShowFolderActs(true));
    QCOMPARE(ServerSettings::getCmdPort(), 3100);
    // No data port was ever stored successfully, so the default loaded at the start has to remain;
    // the command port above keeps its 3100.
    QCOMPARE(ServerSettings::getDataPort(), 21601);
    QCOMPARE(ServerSettings::getSoapPort(), 21602);
    QCOMPARE(ServerSettings::getMySqlIp(), QString("db.local"));
    QCOMPARE(ServerSettings::getMySqlPort(), 3306);
    QCOMPARE(ServerSettings::getShowFolderActs(), false);
}

// Covers setters of uncached values. Each has to return false on a store it cannot write, whatever
// type it takes.
void TestServerSettings::failedWriteIsReported()
{
    blockStore();
    QVERIFY(!ServerSettings::setHost("h"));
    QVERIFY(!ServerSettings::setLogin("l"));
    QVERIFY(!ServerSettings::setUseBackupTime(true));
    QVERIFY(!ServerSettings::setBackupTime(QTime(1, 2)));
    QVERIFY(!ServerSettings::setEnabledFiletypes({"pdf"}));
    QVERIFY(!ServerSettings::setCheckNotifTime(QTime(1, 2)));
    QString path;
    QVERIFY(!ServerSettings::setBackupPath(path));
    // Getters never fail: an unreadable store gives the defaults.
    QCOMPARE(ServerSettings::getHost(), QString());
    QCOMPARE(ServerSettings::getMCount(), 10);
}

void TestServerSettings::serviceEntryValues()
{
    ServerSettings::setServiceType(16);
    ServerSettings::setServiceErrorControl(1);
    // The key path has to be given, since readRaw() looks in the server key by default.
    QCOMPARE(readRaw("Type", kServiceKey).toInt(), 16);
    QCOMPARE(readRaw("ErrorControl", kServiceKey).toInt(), 1);
    // The server settings are not touched.
    QVERIFY(!QFileInfo::exists(Registry::iniPath(kServerKey)));
}

void TestServerSettings::iniValues()
{
    using namespace ServerSettings;
    QVERIFY(!readIniValue("group", "key").isValid());
    writeIniValue("group", "key", 5);
    // The swapped variant takes value, key, group, the reverse of writeIniValue(). The read below,
    // with group2 first and other second, shows which argument is which.
    writeIniValueSwapped(QString::fromUtf8("текст"), "other", "group2");
    QCOMPARE(readIniValue("group", "key").toInt(), 5);
    QCOMPARE(readIniValueSwapped("key", "group").toInt(), 5);
    QCOMPARE(readIniValue("group2", "other").toString(), QString::fromUtf8("текст"));
    // The name "key" exists only in the first group, so groups have to keep their keys apart.
    QVERIFY(!readIniValue("group2", "key").isValid());
    QVERIFY(QFileInfo::exists(m_dir->filePath("settings.ini")));
}

// Builds a main() without a GUI application, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestServerSettings)
#include "tst_serversettings.moc"
