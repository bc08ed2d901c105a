/*
 * Checks the settings files written for two clients and the SHA-1 checksum kept for a template
 * folder. The settings tests write both files from a list of addresses and the server's settings,
 * then read them back as raw text or through QSettings. The checksum tests compare a folder's
 * digest with one computed here from known content, then follow its stored copy as the folder
 * changes. Paths are relative, so each test first creates a TestProgramDir and works inside it.
 */
#include "clientsettings.h"

#include "serversettings.h"
#include "logcapture.h"
#include "testfiles.h"
#include "testprogramdir.h"
#include "utils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTextCodec>
#include <QtTest>

#include <thread>
#include <vector>

namespace {

// Relative to the current folder, so a TestProgramDir must exist before these paths are used.
const QString kZimFile = "./client_settings/ZIM/storage_settings.ini";
const QString kKlFile = "./client_settings/KL/settings.ini";

QByteArray sha1(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

// A single-byte code page turns each byte into one character, so a 20-byte digest becomes a string
// of length 20.
QString cp1251(const QByteArray& bytes)
{
    return QTextCodec::codecForName("CP1251")->toUnicode(bytes);
}

} // namespace

class TestClientSettings : public QObject
{
    Q_OBJECT

private slots:
    void bothFilesGetTheServerValues_data();
    void bothFilesGetTheServerValues();
    void defaultPortsWithoutSettings();
    void noAddressGivesLoopbackAndOneTrace();
    void otherContentIsKept();
    void usesTheFirstLocalAddress();

    void digestOrderAndSelection();
    void digestOfOnlyChecksumIsEmptyInput();
    void digestReadsLargeFilesWhole();

    void storedChecksumFollowsTheFolder();
    void existingChecksumIsReturnedAsStored();
    void uncreatableChecksumStillAnswers();
    void concurrentFirstCallsAgree();
};

void TestClientSettings::bothFilesGetTheServerValues_data()
{
    QTest::addColumn<bool>("useDomainAuth");
    QTest::newRow("domain auth off") << false;
    QTest::newRow("domain auth on") << true;
}

void TestClientSettings::bothFilesGetTheServerValues()
{
    QFETCH(bool, useDomainAuth);
    TestProgramDir home;
    QVERIFY(ServerSettings::setCmdPort(31000));
    QVERIFY(ServerSettings::setDataPort(31001));
    QVERIFY(ServerSettings::setUseDomainAuth(useDomainAuth));

    Utils::writeClientSettingsFilesFor({"10.1.2.3", "10.9.9.9"});

    // The two clients get the same keys under different section names: server in one file, storage
    // in the other.
    const QList<QPair<QString, QString>> files = {{kZimFile, "server"}, {kKlFile, "storage"}};
    for (const auto& file : files) {
        // The raw text is checked because toInt() or toBool() would hide how a value is spelled. A
        // bool stored by QSettings, for instance, would read "true" and not 1.
        const QByteArray text = readFile(file.first);
        QVERIFY2(text.contains("[" + file.second.toLatin1() + "]"), text.constData());
        // Integers, as the clients read them.
        QVERIFY2(text.contains("address=10.1.2.3\n"), text.constData());
        QVERIFY2(text.contains("cmd_port=31000\n"), text.constData());
        QVERIFY2(text.contains("data_port=31001\n"), text.constData());
        QVERIFY2(text.contains(useDomainAuth ? "useDomainController=1" : "useDomainController=0"),
                 text.constData());
        QSettings settings(file.first, QSettings::IniFormat);
        // The expected section must also be the only one in the file.
        QCOMPARE(settings.childGroups(), QStringList{file.second});
    }
}

void TestClientSettings::defaultPortsWithoutSettings()
{
    TestProgramDir home;
    ServerSettings::loadCachedSettings();
    Utils::writeClientSettingsFilesFor({"10.1.2.3"});
    QSettings settings(kKlFile, QSettings::IniFormat);
    // No port is set in this test, so the defaults 21600 and 21601 must appear.
    QCOMPARE(settings.value("storage/cmd_port").toInt(), 21600);
    QCOMPARE(settings.value("storage/data_port").toInt(), 21601);
    QCOMPARE(settings.value("storage/useDomainController").toInt(), 0);
}

void TestClientSettings::noAddressGivesLoopbackAndOneTrace()
{
    TestProgramDir home;
    LogCapture log;
    Utils::writeClientSettingsFilesFor({});
    QCOMPARE(QSettings(kZimFile, QSettings::IniFormat).value("server/address").toString(), QString("127.0.0.1"));
    QCOMPARE(QSettings(kKlFile, QSettings::IniFormat).value("storage/address").toString(), QString("127.0.0.1"));
    const QStringList traces = log.lines().filter("IP адресов не найдено!");
    // Both files fall back to loopback, yet the missing address is logged once and not once for
    // each file.
    QCOMPARE(traces.size(), 1);
    QVERIFY(traces.first().startsWith("\"D ["));
}

void TestClientSettings::otherContentIsKept()
{
    TestProgramDir home;
    QVERIFY(QDir().mkpath("./client_settings/ZIM"));
    // Holds a stale address, an unknown key in the same section and a foreign section. Only the
    // address may change.
    QVERIFY(writeFile(kZimFile, "[server]\naddress=old\nextra=1\n\n[other]\nkey=value\n"));
    Utils::writeClientSettingsFilesFor({"10.1.2.3"});
    QSettings settings(kZimFile, QSettings::IniFormat);
    QCOMPARE(settings.value("other/key").toString(), QString("value"));
    QCOMPARE(settings.value("server/extra").toString(), QString("1"));
    QCOMPARE(settings.value("server/address").toString(), QString("10.1.2.3"));
}

void TestClientSettings::usesTheFirstLocalAddress()
{
    TestProgramDir home;
    Utils::writeClientSettingsFiles();
    const QStringList addresses = Utils::getLocalIpAddresses();
    // The machine running the test may have no address, in which case loopback is expected.
    const QString expected = addresses.isEmpty() ? QString("127.0.0.1") : addresses.first();
    QCOMPARE(QSettings(kZimFile, QSettings::IniFormat).value("server/address").toString(), expected);
    QCOMPARE(QSettings(kKlFile, QSettings::IniFormat).value("storage/address").toString(), expected);
}

void TestClientSettings::digestOrderAndSelection()
{
    TestProgramDir home;
    const QString dir = "./KL/user_templates";
    QVERIFY(QDir().mkpath(dir + "/sub"));
    QVERIFY(writeFile(dir + "/big", "BBBBB"));
    QVERIFY(writeFile(dir + "/a.dat", "aaa"));
    QVERIFY(writeFile(dir + "/b.dat", "bbb"));
    QVERIFY(writeFile(dir + "/B.dat", "BBB"));
    QVERIFY(writeFile(dir + "/.hidden", "h"));
    QVERIFY(writeFile(dir + "/checksum", "not part of the digest"));
    QVERIFY(writeFile(dir + "/sub/deep", "not part either"));
    // Were the link counted, "aaa" would enter the digest twice.
    QVERIFY(QFile::link("a.dat", dir + "/link"));

    // Smallest first; equal sizes by name descending, case-sensitive.
    const QByteArray expected = sha1("h" "bbb" "aaa" "BBB" "BBBBB");
    // By size, h has 1 byte, three files have 3 and big has 5. Among the three, descending names
    // give b.dat, a.dat, B.dat, since capitals sort below small letters. The files checksum,
    // sub/deep and link add nothing.
    QCOMPARE(Utils::getDirChecksum(dir).toHex(), expected.toHex());
    // The absolute path gives the same digest, so the folder's own path is not part of it.
    QCOMPARE(Utils::getDirChecksum(home.filePath("KL/user_templates")).toHex(), expected.toHex());
}

void TestClientSettings::digestOfOnlyChecksumIsEmptyInput()
{
    TestProgramDir home;
    QVERIFY(QDir().mkpath("t"));
    QVERIFY(writeFile("t/checksum", "12345678901234567890"));
    QCOMPARE(Utils::getDirChecksum("t").toHex(), sha1(QByteArray()).toHex());
    // The digest is raw bytes, not hex, and SHA-1 gives 20 of them even for empty input.
    QCOMPARE(Utils::getDirChecksum("t").size(), 20);
}

void TestClientSettings::digestReadsLargeFilesWhole()
{
    TestProgramDir home;
    QVERIFY(QDir().mkpath("t"));
    QByteArray large(1048576 + 3, 'x');
    // The odd byte is the first one past 1 MiB, so reading that stops at 1 MiB or repeats a block
    // would change the digest. The file small has 1 byte and is hashed first.
    large[1048576] = 'y';
    QVERIFY(writeFile("t/large", large));
    QVERIFY(writeFile("t/small", "s"));
    QCOMPARE(Utils::getDirChecksum("t").toHex(), sha1("s" + large).toHex());
}

void TestClientSettings::storedChecksumFollowsTheFolder()
{
    TestProgramDir home;
    const QString dir = "./KL/user_templates";
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(writeFile(dir + "/template.xlt", "template"));
    // Taken before the checksum file exists. Storing that file must not alter the digest.
    const QByteArray digest = Utils::getDirChecksum(dir);

    const QString first = Utils::getStoredDirChecksum(dir);
    // The file holds the raw digest, while the caller gets it decoded from CP1251.
    QCOMPARE(readFile(dir + "/checksum"), digest);
    QCOMPARE(first.size(), 20);
    QCOMPARE(first, cp1251(digest));
    QCOMPARE(Utils::getStoredDirChecksum(dir), first);

    // A template added: the checksum is made again and stored.
    QVERIFY(writeFile(dir + "/new.xlt", "new"));
    const QString second = Utils::getStoredDirChecksum(dir);
    QVERIFY(second != first);
    QCOMPARE(second, cp1251(Utils::getDirChecksum(dir)));
    QCOMPARE(readFile(dir + "/checksum"), Utils::getDirChecksum(dir));

    // A template rewritten by a copy that keeps its old modification time.
    QVERIFY(writeFile(dir + "/template.xlt", "changed"));
    QFile rewritten(dir + "/template.xlt");
    // ReadWrite keeps the content, where WriteOnly alone would truncate it. The file has to be
    // open for setFileTime().
    QVERIFY(rewritten.open(QIODevice::ReadWrite));
    // At 30 days back the template looks older than the stored checksum, so comparing modification
    // times alone would miss the change.
    QVERIFY(rewritten.setFileTime(QDateTime::currentDateTime().addDays(-30), QFileDevice::FileModificationTime));
    rewritten.close();
    const QString third = Utils::getStoredDirChecksum(dir);
    QVERIFY(third != second);
    QCOMPARE(third, cp1251(Utils::getDirChecksum(dir)));
}

void TestClientSettings::existingChecksumIsReturnedAsStored()
{
    TestProgramDir home;
    QVERIFY(QDir().mkpath("t"));
    // Bytes 0xC0 to 0xD3 are not the folder's real digest, which is that of empty input, so the
    // answer must come from the file.
    QByteArray stored(20, '\0');
    for (int i = 0; i < stored.size(); ++i)
        stored[i] = char(0xC0 + i); // Cyrillic letters in CP1251
    QVERIFY(writeFile("t/checksum", stored));
    LogCapture log;
    const QString text = Utils::getStoredDirChecksum("t");
    QCOMPARE(text, cp1251(stored));
    // 0xC0 is U+0410 in CP1251. Decoding as Latin-1 would give U+00C0.
    QCOMPARE(text.at(0), QChar(0x0410));
    QVERIFY(log.lines().isEmpty());
}

void TestClientSettings::uncreatableChecksumStillAnswers()
{
    TestProgramDir home;
    LogCapture log;
    // The folder does not exist, so the checksum cannot be stored. The caller still gets the
    // digest of empty input, and one error line is logged.
    const QString text = Utils::getStoredDirChecksum("missing_dir");
    QCOMPARE(text, cp1251(sha1(QByteArray())));
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines().first().startsWith("\"E ["));
    QVERIFY(log.lines().first().contains("error create checksum files. targetPath:"));
    QVERIFY(log.lines().first().contains("missing_dir"));
    QVERIFY(!log.lines().first().contains("_Err: "));
}

void TestClientSettings::concurrentFirstCallsAgree()
{
    TestProgramDir home;
    QVERIFY(QDir().mkpath("t"));
    QVERIFY(writeFile("t/a", QByteArray(300000, 'a')));
    // Computed before the threads start, without storing anything, so each of them may find no
    // checksum file yet.
    const QString expected = cp1251(Utils::getDirChecksum("t"));
    constexpr int threadCount = 6;
    // Sized in advance, so each thread writes its own element without a lock and the vector does
    // not reallocate.
    std::vector<QString> answers(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&answers, t] { answers[size_t(t)] = Utils::getStoredDirChecksum("t"); });
    // All threads must have finished before their answers are read.
    for (std::thread& thread : threads)
        thread.join();
    for (const QString& answer : answers)
        QCOMPARE(answer, expected);
}

QTEST_GUILESS_MAIN(TestClientSettings)
#include "tst_clientsettings.moc"
